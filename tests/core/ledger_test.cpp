// The ledger over real files: incremental reads, truncation, the 30-day window, de-duplication across files,
// the summary and the life of a background read.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <functional>
#include <thread>

#include "runtime/runtime.hpp"
#include "platform/local_time.hpp"
#include "util/text.hpp"
#include "support/fake_system.hpp"
#include "logs/ledger.hpp"
#include "support/log_files.hpp"
#include "support/temp_dir.hpp"
#include "support/time_zone.hpp"

namespace meterly {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// 2026-06-15T12:00:00Z, a Monday; the tests run in UTC.
constexpr sys_seconds kNow{seconds{1781524800}};
// Days since 1970-01-01, matching kNow: 20619 * 86400 is 1781481600, and the remaining 43200
// seconds are the twelve hours to noon.
constexpr DayNumber kToday = 20619;

// Builds one whole log line with its line feed. The request id is the same each time, so the
// message id alone tells two lines apart. Input is fixed at 10 tokens, so a line with output 5
// adds 15 to a total that counts both.
std::string claudeLine(const std::string& id, int output, const std::string& ts = "2026-06-15T10:00:00Z",
                       const std::string& model = "claude-sonnet-4-5") {
  return R"({"type":"assistant","timestamp":")" + ts + R"(","requestId":"r","message":{"id":")" + id +
         R"(","model":")" + model + R"(","usage":{"input_tokens":10,"output_tokens":)" + std::to_string(output) +
         "}}}\n";
}

// Gives each test one source on an empty temporary folder and a clock fixed at kNow. Tests build
// their own ledger from clock_, and several build a second one to compare an incremental result
// with that of a first read.
class Ledger : public testing::Test {
 protected:
  // The source's display path is made up and differs from home_, the folder that really holds the
  // files.
  void SetUp() override {
    clock_->utc = kNow;
    home_ = tmp_.mkdir(".claude");
    sources_ = {Source{"Windows", "C:\\x\\.claude", home_, std::nullopt}};
  }
  fs::path log(const std::string& relative) { return home_ / "projects" / relative; }
  // Appends, so a second call makes the file grow; a test that wants to replace a file must remove
  // it first. The modified time is then set back from kNow, because the age of a file has to be
  // measured against the fake clock and not the machine's.
  void write(const std::string& relative, const std::string& text, seconds age = hours(1)) {
    test::appendText(log(relative), text);
    test::setModified(log(relative), kNow - age);
  }
  // Each call is a complete synchronous read, so two calls in a row also check that a read with
  // nothing new leaves the total alone.
  std::uint64_t outputToday(ProviderLedger& ledger) { return ledger.readNow(sources_).today.outputTokens; }

  // Declared first, so the zone is set before the other members are built and stays until they are
  // gone.
  test::ScopedTimeZone utc_{"UTC0"};
  test::TempDir tmp_;
  std::shared_ptr<platform::FakeClock> clock_ = std::make_shared<platform::FakeClock>();
  fs::path home_;
  std::vector<Source> sources_;
};

TEST_F(Ledger, IncompleteLastLineIsCountedOnceWhenComplete) {
  ProviderLedger ledger(LedgerKind::Claude, clock_);
  // The line goes out in three parts: 40 bytes, then size - 41 more, which leaves exactly one
  // byte, the line feed, for the last write. The 20 tokens may appear only then: 1, 1, then 21.
  std::string second = claudeLine("b", 20);
  write("p/s.jsonl", claudeLine("a", 1) + second.substr(0, 40));
  EXPECT_EQ(outputToday(ledger), 1u);
  write("p/s.jsonl", second.substr(40, second.size() - 41));  // still no line feed
  EXPECT_EQ(outputToday(ledger), 1u);
  write("p/s.jsonl", "\n");
  EXPECT_EQ(outputToday(ledger), 21u);
  EXPECT_EQ(outputToday(ledger), 21u) << "nothing counted twice";
  write("p/s.jsonl", claudeLine("c", 300));
  EXPECT_EQ(outputToday(ledger), 321u);
}

TEST_F(Ledger, AReadThatFailsHalfWayKeepsNothingOfTheListsItFreed) {
  // Two login folders, walked in order: the first one's file is rewritten shorter (its list is freed and
  // made again), then the walk fails in the second folder before the merge is made again.
  const fs::path other = tmp_.mkdir("other/.claude");
  sources_.push_back(Source{"WSL: Ubuntu", "\\\\wsl.localhost\\Ubuntu\\root\\.claude", other, std::nullopt});
  test::appendText(other / "projects" / "b.jsonl", claudeLine("b", 200));
  test::setModified(other / "projects" / "b.jsonl", kNow - hours(1));
  write("p/a.jsonl", claudeLine("a", 100) + claudeLine("x", 1) + claudeLine("y", 1));
  ProviderLedger ledger(LedgerKind::Claude, clock_);
  EXPECT_EQ(outputToday(ledger), 302u);

  fs::remove(log("p/a.jsonl"));
  // Two lines where there were three, so the file is shorter than what the ledger has already
  // read. Their ids are new, so anything left from a, x or y would show in the total.
  write("p/a.jsonl", claudeLine("c", 10) + claudeLine("d", 20));
  bool fail = true;
  // Called with the path of a listed file. It captures fail by reference, so clearing the flag
  // later lets the same ledger read b.jsonl without setting the hook again.
  ledger.setFileListed([&](const fs::path& path) {
    if (fail && path.filename() == "b.jsonl") throw std::runtime_error("the share went away");
  });
  EXPECT_THROW(ledger.readNow(sources_), std::runtime_error);

  // Nothing changed on disk since, but a new label makes the summary again from the merge.
  fail = false;
  sources_[1].label = "WSL: Debian";
  const TokenSummary after = ledger.readNow(sources_);
  ProviderLedger fresh(LedgerKind::Claude, clock_);
  // A ledger with no past must give the same summary: 10 + 20 from the rewritten file and 200 from
  // the second folder. The three merged events are c, d and b, with none of the freed ones among
  // them.
  EXPECT_EQ(after, fresh.readNow(sources_));
  EXPECT_EQ(after.today.outputTokens, 230u);
  EXPECT_EQ(ledger.mergedEventCount(), 3u);
}

TEST_F(Ledger, TruncatedFileIsReadAgainFromTheStart) {
  ProviderLedger ledger(LedgerKind::Claude, clock_);
  write("p/s.jsonl", claudeLine("a", 1) + claudeLine("b", 2) + claudeLine("c", 4));
  EXPECT_EQ(outputToday(ledger), 7u);
  // Removed first because write appends. The new file has one line against three, and a read that
  // went on from the old position would miss it.
  fs::remove(log("p/s.jsonl"));
  write("p/s.jsonl", claudeLine("d", 100));
  EXPECT_EQ(outputToday(ledger), 100u);
}

TEST_F(Ledger, ALogPastTheOldPathLimitIsRead) {
  // Claude Code names a project's folder after its whole working directory: a deep project puts the log
  // past 260 characters, where plain Windows paths stop (one part stays within the file system's 255).
  std::string project = "C--Users-ana-source-repos";
  while (project.size() < 220) project += "-a-rather-deeply-nested-folder";
  const fs::path file = log(project + "/" + std::string(36, 's') + "/subagents/agent-" + std::string(40, 'a') + ".jsonl");
  // Checks the fixture itself: with a shorter path the test would pass without ever meeting the
  // limit.
  ASSERT_GT(file.native().size(), 300u);
#ifdef _WIN32
  // The fixture itself is written through the extended-length form, whatever the system allows.
  std::wstring text = file.native();
  std::replace(text.begin(), text.end(), L'/', L'\\');
  const fs::path written = L"\\\\?\\" + fs::path(text).lexically_normal().native();
#else
  const fs::path written = file;
#endif
  test::appendText(written, claudeLine("a", 5) + claudeLine("b", 7));
  test::setModified(written, kNow - hours(1));
  ProviderLedger ledger(LedgerKind::Claude, clock_);
  EXPECT_EQ(outputToday(ledger), 12u);
}

TEST_F(Ledger, FilesChangedBetweenReadsLoseAndGainTheirEvents) {
  // Puts back the same modified time the file had at the first read, so the size is what gives the
  // change away. The cases that rewrite through write keep the same time too.
  const auto resize = [&](const std::string& relative, std::uintmax_t size) {
    fs::resize_file(log(relative), size);
    test::setModified(log(relative), kNow - hours(1));
  };
  // Three files read once; then each case changes one of them before the next read. Another file never
  // changes, so its events must stay counted whatever happens beside it.
  struct Case {
    const char* what;
    std::function<void()> change;
    std::uint64_t expected;  // output tokens today after the change
  };
  // The outputs start as 1 in a.jsonl, 2 + 4 in b.jsonl and 100 in q/c.jsonl, 107 in all. Each
  // expected value is written as the sum of what should be left, so a wrong total shows which file
  // was lost or kept.
  const Case cases[] = {
      {"deleted", [&] { fs::remove(log("p/b.jsonl")); }, 1 + 100},
      {"emptied", [&] { resize("p/b.jsonl", 0); }, 1 + 100},
      {"replaced by a shorter file", [&] {
         fs::remove(log("p/b.jsonl"));
         write("p/b.jsonl", claudeLine("z", 1000));
       }, 1 + 1000 + 100},
      {"its folder deleted", [&] { fs::remove_all(home_ / "projects" / "p"); }, 100},
      {"cut in the middle of a line", [&] {
         const std::string b = claudeLine("b", 2) + claudeLine("c", 4);
         // Ten bytes less takes the line feed and the end of the last line, so event c, already
         // counted, has to go again while b stays: 1 + 2 + 100.
         resize("p/b.jsonl", b.size() - 10);
       }, 1 + 2 + 100},
  };
  for (const auto& c : cases) {
    // The cases share one temporary folder, so the logs are cleared and a new ledger is made
    // before each; otherwise one case would start from the files of the one before.
    fs::remove_all(home_ / "projects");
    ProviderLedger ledger(LedgerKind::Claude, clock_);
    write("p/a.jsonl", claudeLine("a", 1));
    write("p/b.jsonl", claudeLine("b", 2) + claudeLine("c", 4));
    write("q/c.jsonl", claudeLine("q", 100));
    ASSERT_EQ(outputToday(ledger), 107u) << c.what;
    c.change();
    EXPECT_EQ(outputToday(ledger), c.expected) << c.what;
    // Compares whole summaries, which also catches a day or model left wrong while today's output
    // happens to add up.
    ProviderLedger fresh(LedgerKind::Claude, clock_);
    EXPECT_EQ(ledger.readNow(sources_), fresh.readNow(sources_)) << c.what << ": the same as a first read";
  }
}

TEST_F(Ledger, ReadsWhileTheToolWritesEndWhereAWholeReadDoes) {
  // A tool appends lines in pieces cut anywhere (a read can meet half a line) while the ledger reads again
  // and again; once the writing stops, one more read must equal a first read of the finished files.
  ProviderLedger ledger(LedgerKind::Claude, clock_);
  // The one variable both threads touch, hence atomic. The ledger stays on the test's thread, and
  // the writer meets it just through the files.
  std::atomic<bool> done{false};
  std::thread tool([&] {
    const char* names[] = {"p/one.jsonl", "p/two.jsonl"};
    std::string pending[2];
    for (int i = 0; i < 400; ++i) {
      const int f = i % 2;
      pending[f] += claudeLine("m" + std::to_string(i), i + 1);
      // Between 1 and the whole pending length, so each round writes at least a byte and may write
      // all of it. For i = 0 the cut is 1, a lone opening brace. What is not written stays in
      // pending and goes out ahead of the next line, so the order of bytes in a file is kept.
      const std::size_t cut = (static_cast<std::size_t>(i) * 7919) % pending[f].size() + 1;
      test::appendText(log(names[f]), pending[f].substr(0, cut));
      // Moves forward one second a round, from 400 seconds before kNow to 1, so each append also
      // gives its file a new modified time.
      test::setModified(log(names[f]), kNow - seconds(400 - i));
      pending[f].erase(0, cut);
    }
    // Writes what the cuts left over. After this both files end in a line feed and no line is
    // still half written.
    for (int f = 0; f < 2; ++f) {
      test::appendText(log(names[f]), pending[f]);
      test::setModified(log(names[f]), kNow);
    }
    done = true;
  });
  int reads = 0;
  while (!done) {
    ledger.readNow(sources_);
    ++reads;
  }
  // The last read must come after the join, so that it sees the finished files.
  tool.join();
  const TokenSummary last = ledger.readNow(sources_);
  ProviderLedger fresh(LedgerKind::Claude, clock_);
  // Outputs run from 1 to 400, so the sum is 80200; a line lost or counted twice would change it.
  EXPECT_EQ(last.today.outputTokens, 400u * 401 / 2) << "every line counted once";
  EXPECT_EQ(last, fresh.readNow(sources_)) << "after " << reads << " reads during the writing";
}

TEST_F(Ledger, OnlyJsonlFilesOfTheLast30DaysAtAnyDepth) {
  ProviderLedger ledger(LedgerKind::Claude, clock_);
  // Outputs are powers of two, so the total names the files that counted: 67 is 1 + 2 + 64, from
  // a, b and recent. The upper-case extension, .json, a name that is nothing but .jsonl, the
  // 31-day-old file and the one outside projects add nothing.
  write("a.jsonl", claudeLine("a", 1));
  write("deep/er/and/deeper/still/b.jsonl", claudeLine("b", 2));
  write("c.JSONL", claudeLine("c", 4));
  write("d.json", claudeLine("d", 8));
  write(".jsonl", claudeLine("e", 16));
  write("old.jsonl", claudeLine("f", 32), hours(24 * 31));
  write("recent.jsonl", claudeLine("g", 64), hours(24 * 29));
  test::appendText(home_ / "h.jsonl", claudeLine("h", 128));  // outside the log folder
  EXPECT_EQ(outputToday(ledger), 67u);

  // A file that ages out leaves with its events.
  test::setModified(log("recent.jsonl"), kNow - hours(24 * 31));
  EXPECT_EQ(outputToday(ledger), 3u);
  test::setModified(log("recent.jsonl"), kNow - hours(1));
  EXPECT_EQ(outputToday(ledger), 67u) << "read again from the start when it comes back";
  fs::remove(log("a.jsonl"));
  EXPECT_EQ(outputToday(ledger), 66u);
}

TEST_F(Ledger, LinksBelowTheFolderAreNotFollowed) {
  ProviderLedger ledger(LedgerKind::Claude, clock_);
  const fs::path elsewhere = tmp_.mkdir("elsewhere");
  test::appendText(elsewhere / "x.jsonl", claudeLine("x", 5));
  // Without a message id a line is never merged: each path that reaches it would count it again.
  write("real.jsonl", claudeLine("r", 1) + R"({"type":"assistant","timestamp":"2026-06-15T10:00:00Z","message":{"usage":{"output_tokens":100}}})" "\n");
  ASSERT_TRUE(test::makeFolderLink(elsewhere, log("linked-folder")));
  ASSERT_TRUE(test::makeFileLink(elsewhere / "x.jsonl", log("linked.jsonl")));
  fs::create_directories(log("sub"));
  ASSERT_TRUE(test::makeFolderLink(home_ / "projects", log("sub") / "loop")) << "a link back up the tree";
  EXPECT_EQ(outputToday(ledger), 101u);

  // A loop the host system made (the test run prepares it where links cannot be made from here).
  if (const char* prepared = std::getenv("METERLY_TEST_LOOP_FOLDER")) {
    const fs::path loopHome = pathFromUtf8(prepared);
    ASSERT_TRUE(fs::exists(loopHome / "projects" / "sub" / "loop")) << prepared;
    // Files are appended to and the prepared folder is not the test's own temporary one, so a line
    // from an earlier run could still be there and count a second 1000.
    fs::remove(loopHome / "projects" / "a.jsonl");
    test::appendText(loopHome / "projects" / "a.jsonl", R"({"type":"assistant","timestamp":"2026-06-15T10:00:00Z","message":{"usage":{"output_tokens":1000}}})" "\n");
    test::setModified(loopHome / "projects" / "a.jsonl", kNow - hours(1));
    sources_.push_back(Source{"Windows", prepared, loopHome, std::nullopt});
    EXPECT_EQ(outputToday(ledger), 1101u);
    // Takes the loop source out again, so the total below starts from 101 and not 1101.
    sources_.pop_back();
  }

  // The log folder itself may be a link.
  const fs::path other = tmp_.mkdir("other-home");
  ASSERT_TRUE(test::makeFolderLink(elsewhere, other / "projects"));
  std::error_code ec;
  // The error_code overload reports a failed lookup as false where the other one would throw, so a
  // system that cannot open the link skips the rest and does not fail.
  if (!fs::exists(other / "projects" / "x.jsonl", ec)) GTEST_SKIP() << "this system does not open a folder through such a link (Wine)";
  sources_.push_back(Source{"WSL: Ubuntu", "\\\\wsl.localhost\\Ubuntu\\root\\.claude", other, WslTarget{"Ubuntu", "/root"}});
  // The 5 tokens refused above through links below the folder now count, because here the link is
  // the log folder itself: 101 + 5.
  EXPECT_EQ(outputToday(ledger), 106u);
}

TEST_F(Ledger, FollowsAChangeOfTheMachinesZone) {
  ProviderLedger ledger(LedgerKind::Claude, clock_);
  write("a.jsonl", claudeLine("late", 5, "2026-06-15T01:00:00Z"));
  EXPECT_EQ(outputToday(ledger), 5u);
  test::ScopedTimeZone restored("UTC0");
  // In this notation a positive number means hours behind UTC. No file changes between the two
  // reads, so the zone alone must move the event to another day. At kNow it is 09:00 there, so
  // today is still the 15th.
  test::ScopedTimeZone::changeUnannounced("BRT3");
  const TokenSummary s = ledger.readNow(sources_);
  EXPECT_EQ(s.today.outputTokens, 0u) << "three hours west, 01:00 UTC is the evening before";
  // Entry 6 is today, so 5 is yesterday. The 15 tokens are the line's 10 input and 5 output.
  EXPECT_EQ(s.daily[5].tokens, 15u);
  EXPECT_EQ(s.daily[5].date, "2026-06-14");
}

TEST_F(Ledger, DuplicatesAcrossFilesAndSourcesCountOnce) {
  ProviderLedger ledger(LedgerKind::Claude, clock_);
  // The id "same" turns up three times, with 5, 9 and 9 output tokens, across two files and a
  // second source. It must count once, as 9: with 1 and 2 from the other lines that makes 12 and
  // three merged events.
  write("one.jsonl", claudeLine("same", 5) + claudeLine("only-one", 1));
  write("two.jsonl", claudeLine("same", 9));
  const fs::path second = tmp_.mkdir("wsl-home");
  test::appendText(second / "projects" / "resumed.jsonl", claudeLine("same", 9) + claudeLine("only-two", 2));
  sources_.push_back(Source{"WSL: Ubuntu", "\\\\wsl.localhost\\Ubuntu\\home\\ana\\.claude", second, std::nullopt});
  const TokenSummary s = ledger.readNow(sources_);
  EXPECT_EQ(s.today.outputTokens, 12u);
  EXPECT_EQ(s.sources, (std::vector<std::string>{"Windows", "WSL: Ubuntu"}));
  EXPECT_EQ(ledger.mergedEventCount(), 3u);
}

TEST_F(Ledger, LongLinesAndBlankOrBrokenLines) {
  ProviderLedger ledger(LedgerKind::Claude, clock_);
  std::string huge = claudeLine("big", 7);
  // Goes in right after the opening brace, so the line is still valid JSON and its usage stands
  // behind 700 KiB of padding.
  huge.insert(1, "\"pad\":\"" + std::string(700 * 1024, 'x') + "\",");  // longer than the read buffer
  // Blank lines, a lone carriage return, text that mentions "usage" without being JSON, and broken
  // JSON each sit next to good lines. Only big and after may count: 7 + 1.
  write("s.jsonl", "\n\r\nnot json with \"usage\"\n" + huge + "{\"usage\": }\n" + claudeLine("after", 1));
  EXPECT_EQ(outputToday(ledger), 8u);
}

TEST_F(Ledger, LinesBeyondTheLimitCountAsNothing) {
  ProviderLedger ledger(LedgerKind::Claude, clock_);
  ledger.setMaxLineBytes(512 * 1024);
  std::string over = claudeLine("over", 7);
  over.insert(1, "\"pad\":\"" + std::string(1300 * 1024, 'x') + "\",");
  std::string within = claudeLine("within", 20);
  within.insert(1, "\"pad\":\"" + std::string(400 * 1024, 'x') + "\",");
  // The oversized line sits between good ones, so the reader has to find its end and go on from
  // there. What counts is 1 + 2 + 20 here and 100 in the other file; the 7 of the long line is
  // lost.
  write("s.jsonl", claudeLine("before", 1) + over + claudeLine("after", 2) + within);
  // A file with no line feed at all, far longer than the limit, beside it.
  write("t.jsonl", claudeLine("other", 100) + std::string(3 * 1024 * 1024, 'y'));
  EXPECT_EQ(outputToday(ledger), 123u);
  // The unfinished line is passed over once it ends; what follows counts.
  test::appendText(log("t.jsonl"), "\n" + claudeLine("later", 1000));
  test::setModified(log("t.jsonl"), kNow - hours(1));
  EXPECT_EQ(outputToday(ledger), 1123u);
}

TEST_F(Ledger, SourceWithoutLogFolderContributesItsLabel) {
  ProviderLedger ledger(LedgerKind::Claude, clock_);
  // A missing folder is no error: the label and the seven empty days are still given.
  const TokenSummary s = ledger.readNow({Source{"Custom", "/nowhere", tmp_.path() / "missing", std::nullopt}});
  EXPECT_EQ(s.sources, std::vector<std::string>{"Custom"});
  EXPECT_EQ(s.daily.size(), 7u);
  EXPECT_FALSE(s.priced);
}

TEST_F(Ledger, CodexSessionsKeepTheirModelAcrossReads) {
  ProviderLedger ledger(LedgerKind::Codex, clock_);
  const fs::path home = tmp_.mkdir(".codex");
  const std::vector<Source> sources = {Source{"Windows", "C:\\x\\.codex", home, std::nullopt}};
  const fs::path file = home / "sessions" / "2026" / "06" / "15" / "rollout-1.jsonl";
  auto tokenCount = [](int total, int out) {
    return R"({"timestamp":"2026-06-15T11:00:00Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"total_tokens":)" +
           std::to_string(total) + R"(},"last_token_usage":{"input_tokens":5,"output_tokens":)" + std::to_string(out) + "}}}}\n";
  };
  // The model is named just once, on the first line. The token counts that follow do not carry it.
  test::appendText(file, R"({"timestamp":"2026-06-15T10:59:00Z","type":"turn_context","payload":{"model":"gpt-5.2-codex"}})" "\n" +
                             tokenCount(10, 3));
  test::setModified(file, kNow - hours(1));
  TokenSummary s = ledger.readNow(sources);
  ASSERT_EQ(s.models.size(), 1u);
  EXPECT_EQ(s.models[0].model, "gpt-5.2-codex");
  // Neither new line names a model, so the one from the earlier read has to be remembered. The
  // repeat still has a running total of 10 and adds nothing, while the move to 20 is new use: 3 +
  // 4 gives 7. All share one timestamp, hence a single five-minute slot.
  test::appendText(file, tokenCount(10, 3) + tokenCount(20, 4));  // a repeat, then a new turn
  test::setModified(file, kNow - hours(1));
  s = ledger.readNow(sources);
  ASSERT_EQ(s.models.size(), 1u);
  EXPECT_EQ(s.models[0].tokens.outputTokens, 7u);
  EXPECT_EQ(s.models[0].minutes, 5u);
  EXPECT_FALSE(s.priced);
}

ModelNames& testModels() {
  // Made at the first call and kept to the end of the program, so it outlives the events of each
  // test.
  static ModelNames names;  // the events of these tests point at it
  return names;
}

UsageEvent ev(const char* model, DayNumber date, std::int64_t slot, std::uint64_t out, bool priced = false,
              double cost = 0) {
  UsageEvent e;
  e.model = testModels().intern(model);
  e.date = date;
  e.slot = slot;
  e.outputTokens = out;
  // One input token in each event, so a total of tokens is the output plus the number of events,
  // which shows whether an event was counted even when its output is 0.
  e.inputTokens = 1;
  e.priced = priced;
  e.costUsd = cost;
  return e;
}

TEST(Summary, NoEventsStillListsSevenDaysAndEverySource) {
  const TokenSummary s = summarizeTokens(std::vector<UsageEvent>{}, kToday, {"Windows", "WSL: Ubuntu"});
  ASSERT_EQ(s.daily.size(), 7u);
  EXPECT_EQ(s.daily.front().date, "2026-06-09");
  EXPECT_EQ(s.daily.back().date, "2026-06-15");
  for (const auto& d : s.daily) EXPECT_EQ(d.tokens, 0u);
  EXPECT_TRUE(s.models.empty());
  EXPECT_FALSE(s.priced);
  EXPECT_EQ(s.today, TokenTotals{});
  EXPECT_EQ(s.sources.size(), 2u);
}

TEST(Summary, WindowsDaysAndModels) {
  // Slots are five-minute steps since 1970, here 20619 * 288 + 120. The events on other days use
  // slot 0, which does not match their date; the date decides which window they fall in.
  const std::int64_t tenAm = (std::int64_t{kToday} * 86400 + 10 * 3600) / 300;
  const std::vector<UsageEvent> events = {
      ev("old", kToday - 35, 0, 1000, true, 5.0),   // priced, but in no window
      ev("seven", kToday - 7, 0, 100),             // last 30 days only
      ev("six", kToday - 6, 0, 10),                // the first daily entry, the week, the models
      ev("b-model", kToday, tenAm, 50, true, 0.25),
      ev("b-model", kToday, tenAm, 50),           // same slot: no more minutes
      ev("b-model", kToday, tenAm + 1, 0),
      ev("a-model", kToday, tenAm + 2, 102),      // equal total with b-model (103): byte order decides
      ev("future", kToday + 1, 0, 5000),           // a clock that ran ahead: nowhere
  };
  const TokenSummary s = summarizeTokens(events, kToday, {});
  EXPECT_TRUE(s.priced);
  // Three b-model events give 50 + 50 + 0 and a-model 102, so 202. The week adds 10 from six, the
  // 30 days another 100 from seven. Each total also shows that old and future stayed out.
  EXPECT_EQ(s.today.outputTokens, 202u);
  EXPECT_EQ(s.today.inputTokens, 4u);
  EXPECT_EQ(s.today.costUsd, 0.25);
  EXPECT_EQ(s.last7Days.outputTokens, 212u);
  EXPECT_EQ(s.last30Days.outputTokens, 312u);
  EXPECT_EQ(s.daily[0].tokens, 11u);
  EXPECT_EQ(s.daily[6].tokens, 206u);
  EXPECT_EQ(s.daily[6].costUsd, 0.25);
  // The models cover the same seven days as the week, so seven is missing although the 30 days
  // include it.
  ASSERT_EQ(s.models.size(), 3u);
  EXPECT_EQ(s.models[0].model, "a-model");
  EXPECT_EQ(s.models[1].model, "b-model");
  EXPECT_EQ(s.models[2].model, "six");
  // Two distinct slots of five minutes; the second event in the first slot adds no time.
  EXPECT_EQ(s.models[1].minutes, 10u);
  EXPECT_TRUE(s.models[1].priced);
  EXPECT_EQ(s.models[1].tokens.costUsd, 0.25);
  EXPECT_FALSE(s.models[0].priced);
}

TEST(Summary, TotalsStopAtTheLargestCountInsteadOfWrapping) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::vector<UsageEvent> events = {
      ev("huge", kToday, 0, kMax - 5),
      ev("huge", kToday, 0, 10),  // would wrap to 4
      ev("small", kToday, 0, 1000),
  };
  const TokenSummary s = summarizeTokens(events, kToday, {});
  EXPECT_EQ(s.today.outputTokens, kMax);
  EXPECT_EQ(s.today.inputTokens, 3u);
  EXPECT_EQ(s.last30Days.outputTokens, kMax);
  EXPECT_EQ(s.daily[6].tokens, kMax);
  ASSERT_EQ(s.models.size(), 2u);
  // Had the sum wrapped, huge would have 6 tokens in all and fall behind small with its 1001.
  EXPECT_EQ(s.models[0].model, "huge") << "ordered by the saturated totals";
  EXPECT_EQ(s.models[0].tokens.outputTokens, kMax);
}

TEST(Summary, MinutesComeFromDistinctSlots) {
  test::ScopedTimeZone utc("UTC0");
  LocalTimeConverter clock;
  const std::int64_t day = std::int64_t{kToday} * 86400;
  std::vector<UsageEvent> events;
  // 10:00 and 10:03 fall in one five-minute slot and 10:06 in the next, so three events make 10
  // minutes, not 15.
  for (int minute : {0, 3, 6}) {
    const std::int64_t t = day + 10 * 3600 + minute * 60;
    events.push_back(ev("m", clock.localDay(t), clock.localSlot(t), 1));
  }
  EXPECT_EQ(summarizeTokens(events, kToday, {}).models.at(0).minutes, 10u);
}

// A clock that holds a read at its first look at the time until the test lets it go.
class HeldClock final : public platform::Clock {
 public:
  // Waiting gives up the mutex, so waitEntered and release can run while the read is held here.
  // Once released_ is set it stays set, and later reads pass without stopping.
  UtcTime utcNow() const override {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    return kNow;
  }
  std::chrono::steady_clock::time_point monotonicNow() const override { return std::chrono::steady_clock::now(); }
  // Checks a flag and not just the signal, so it returns at once if the read got there first.
  void waitEntered() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return entered_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  // Serves both waits, for entering and for release, so the signals wake all waiters and each
  // checks its own flag. It is mutable, like the mutex and entered_, because utcNow is const.
  mutable std::condition_variable changed_;
  mutable bool entered_ = false;
  bool released_ = false;
};

TEST_F(Ledger, OneReadAtATimeAndTheHookAfterPublishing) {
  write("s.jsonl", claudeLine("a", 3));
  const auto sharedHeld = std::make_shared<HeldClock>();
  HeldClock& held = *sharedHeld;
  auto hook = std::make_shared<LogsReadHook>();
  auto shared = std::make_shared<ProviderLedger>(LedgerKind::Claude, sharedHeld, hook);
  ProviderLedger& ledger = *shared;
  std::atomic<int> hooks{0};
  std::atomic<bool> publishedBeforeHook{false};
  // Records what a caller would see from inside the hook: the tokens must already be there and the
  // read no longer marked as running.
  hook->set([&] {
    publishedBeforeHook = ledger.latestTokens().has_value() && !ledger.readInProgress();
    ++hooks;
  });

  auto first = ledger.startLogRead(sources_);
  ASSERT_TRUE(first);
  // From here the read is known to be stopped inside the clock, so the checks below do not depend
  // on timing.
  held.waitEntered();
  EXPECT_FALSE(ledger.startLogRead(sources_)) << "a read is running";
  EXPECT_TRUE(ledger.firstReadPending());
  const LedgerTokens waiting = awaitTokens(ledger, std::nullopt, milliseconds(0));
  EXPECT_FALSE(waiting.tokens);
  EXPECT_TRUE(waiting.readingLogs);
  // With the read still held, this wait has to run out. It returns without tokens but says that
  // logs are being read.
  const LedgerTokens timedOut = collectTokens(ledger, sources_, milliseconds(20));
  EXPECT_FALSE(timedOut.tokens);
  EXPECT_TRUE(timedOut.readingLogs);

  held.release();
  ASSERT_EQ(first->wait_for(seconds(30)), std::future_status::ready);
  EXPECT_EQ(hooks.load(), 1);
  EXPECT_TRUE(publishedBeforeHook.load());
  // Starts a read of its own now that none is running, which is why the hook count goes from 1 to
  // 2.
  const LedgerTokens done = collectTokens(ledger, sources_, seconds(30));
  ASSERT_TRUE(done.tokens);
  EXPECT_FALSE(done.readingLogs);
  EXPECT_EQ(done.tokens->today.outputTokens, 3u);
  EXPECT_EQ(hooks.load(), 2);
  // The hook refers to locals of this test, so it is emptied before they go out of scope.
  hook->clear();
}

// The line reader against a plain split of the same file: every line handed whole with its line feed, each
// line longer than the limit passed over with its length, the unfinished last line kept, for lines that
// end on, just before and just after the edges of the buffer and of its grown sizes.
TEST(LineReaderFile, HandsTheLinesOfAPlainSplit) {
  struct Sink {
    std::vector<std::string> lines;
    std::vector<std::uint64_t> passed;
    std::uint64_t bytes = 0;
    // Copies the text, since the lines are compared after the reader has moved on through its
    // buffer.
    void line(std::string_view l) { lines.emplace_back(l); }
    void passedOver(std::uint64_t n) { passed.push_back(n); }
    void bytesRead(std::size_t n) { bytes += n; }
  };
  constexpr std::size_t kB = LineReader::kBufferBytes;
  struct Case {
    std::vector<std::size_t> lengths;  // of the lines, line feed included
    std::size_t tail;                  // bytes after the last line feed
    std::size_t limit;
  };
  std::vector<std::size_t> many(3000, 200);  // more than two buffers of short lines
  // A limit of 0 leaves the buffer size as the limit, so kB is handed over and kB + 1 passed over.
  // In the third case 10 and kB - 10 end exactly on the edge of the buffer. With a limit of 4 *
  // kB, even the line of that very length is handed over.
  const Case cases[] = {
      {many, 0, 0},
      {{kB - 1, kB, kB + 1, 10}, 0, 0},
      {{10, kB - 10, 10, kB + 5, 3 * kB, 10}, 5, 0},
      {{kB + 1, 2 * kB, 2 * kB + 1, 4 * kB, 10}, 7, 4 * kB},
      {{100}, kB + 3, 0},
      {{100}, 3 * kB, 4 * kB},
      {{}, 0, 0},
  };
  test::TempDir tmp;
  LineReader reader;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    std::string text;
    // Neighbouring lines get different letters, so bytes taken from the wrong line show up in the
    // comparison.
    char fill = 'a';
    for (const std::size_t length : c.lengths) {
      text.append(length - 1, fill);
      text.push_back('\n');
      fill = fill == 'z' ? 'a' : static_cast<char>(fill + 1);
    }
    text.append(c.tail, 'T');
    // A new name for each case, because appendText would add to the file of the one before.
    const fs::path file = tmp.path() / ("f" + std::to_string(n++) + ".jsonl");
    test::appendText(file, text);

    // One reader serves all the cases, so the limit is set anew each time and nothing may carry
    // over from the file before.
    reader.setMaxLineBytes(c.limit);
    platform::SharedFileReader open;
    ASSERT_TRUE(open.open(file));
    Sink sink;
    ASSERT_EQ(reader.read(open, sink), LineReader::Stop::End);
    // The limit can raise the longest line kept above the buffer size but not lower it.
    const std::size_t kept = std::max(c.limit, kB);
    std::vector<std::string> lines;
    std::vector<std::uint64_t> passed;
    std::size_t at = 0;
    for (const std::size_t length : c.lengths) {
      if (length <= kept) {
        lines.push_back(text.substr(at, length));
      } else {
        passed.push_back(length);
      }
      at += length;
    }
    EXPECT_EQ(sink.lines, lines);
    EXPECT_EQ(sink.passed, passed);
    // Bytes of lines passed over and of the unfinished tail count as read too.
    EXPECT_EQ(sink.bytes, text.size());
    const auto last = reader.unfinishedLine();
    // An empty tail is still a line that is there, with no text; one that is too long gives no
    // value at all. After the loop, at stands on the first byte of the tail.
    if (c.tail <= kept) {
      ASSERT_TRUE(last);
      EXPECT_EQ(*last, text.substr(at));
    } else {
      EXPECT_FALSE(last);
    }
    reader.release();
  }
}

TEST(RuntimeLedgers, OnlyClaudeAndCodexHaveOne) {
  const Runtime runtime(std::make_shared<platform::FakeSystem>(), platform::sharedSystemClock(), nullptr);
  ASSERT_NE(runtime.ledgerFor("claude"), nullptr);
  EXPECT_EQ(runtime.ledgerFor("claude")->logSubfolder(), "projects");
  EXPECT_EQ(runtime.ledgerFor("codex")->logSubfolder(), "sessions");
  // The same object for both calls, so what it has read so far is kept from one request to the
  // next.
  EXPECT_EQ(runtime.ledgerFor("claude"), runtime.ledgerFor("claude"));
  EXPECT_EQ(runtime.ledgerFor("grok"), nullptr);
  // Names are matched by exact case, and an unknown one gives null, not an error.
  EXPECT_EQ(runtime.ledgerFor("Claude"), nullptr);
  EXPECT_THROW(runtime.http(), std::logic_error) << "a runtime made without a client has none";
}

}  // namespace
}  // namespace meterly
