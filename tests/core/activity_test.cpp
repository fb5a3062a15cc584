// Minutes of activity from raw time stamps in real log files.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "logs/activity.hpp"
#include "logs/ledger.hpp"
#include "logs/log_folders.hpp"
#include "logs/walk.hpp"
#include "util/calendar.hpp"
#include "support/fake_system.hpp"
#include "support/log_files.hpp"
#include "support/temp_dir.hpp"
#include "support/time_zone.hpp"

namespace meterly {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

constexpr sys_seconds kNow{seconds{1781524800}};  // 2026-06-15T12:00:00Z

TEST(TimestampFromLine, KeysInOrderAndNumbers) {
  struct Case {
    std::string_view line;
    std::optional<std::int64_t> seconds;
  };
  static const Case cases[] = {
      {R"({"timestamp":"2026-06-15T10:00:30.9Z","x":1})", 1781517630},
      {R"({"timestamp": "2026-06-15T12:00:30+02:00"})", 1781517630},
      {R"({"timestamp":"soon","created_at":"2026-06-15T10:00:30Z"})", 1781517630},
      {R"({"created_at":"2026-06-15T10:00:30Z","timestamp":"soon"})", 1781517630},
      {R"({"time":1781517630123})", 1781517630},   // thirteen digits: milliseconds
      {R"({"time":1781517630})", 1781517630},      // ten digits: seconds
      {R"({"time":1781517630.75})", 1781517630},
      {R"({"time":1.5e9})", 1},                     // stops at the exponent
      {R"({"time":5.})", 5},
      {R"({"time":.5})", 0},
      {R"({"time":1.2.3,"created_at":7})", 7},     // two full stops: the next key
      {R"({"time":"x","timestamp":"2026-06-15T10:00:30Z)", std::nullopt},  // no closing quote ends the search
      {R"({"timestamp":"2026-06-15T10:00:30Z,"time":5})", 5},  // the value ends at the next quote
      {R"({"time":-5})", std::nullopt},
      {R"({"timestamp" : "2026-06-15T10:00:30Z"})", std::nullopt},  // the key is written with its colon
      {R"({"time":99999999999999999999999999})", std::nullopt},  // far beyond any date
      {R"({"time":253402300800000000,"created_at":7})", std::nullopt},  // out of range: no other key is asked
      {R"({"ts":"2026-06-15T10:00:30Z"})", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(timestampFromLine(c.line), c.seconds) << c.line;
}

class Activity : public testing::Test {
 protected:
  void SetUp() override {
    clock_.utc = kNow;
    home_ = tmp_.mkdir(".claude");
    sources_ = {Source{"Windows", "C:\\x\\.claude", home_, std::nullopt}};
  }
  void write(const fs::path& file, const std::string& text, hours age = hours(1)) {
    test::appendText(file, text);
    test::setModified(file, kNow - age);
  }
  static std::string at(const std::string& time) { return R"({"timestamp":"2026-06-15T)" + time + "Z\"}\n"; }

  test::ScopedTimeZone utc_{"UTC0"};
  test::TempDir tmp_;
  const std::shared_ptr<platform::FakeClock> sharedClock_ = std::make_shared<platform::FakeClock>();
  platform::FakeClock& clock_ = *sharedClock_;
  fs::path home_;
  std::vector<Source> sources_;
};

TEST_F(Activity, DistinctSlotsAcrossFilesAndSources) {
  const auto shared = std::make_shared<ActivityTracker>(sharedClock_);
  ActivityTracker& tracker = *shared;
  write(home_ / "projects" / "a" / "one.jsonl", at("10:00:30") + at("10:04:59") + at("10:05:00"));
  write(home_ / "projects" / "b" / "two.jsonl", at("10:01:00") + "no time here\n" + at("09:00:00"));
  const fs::path wsl = tmp_.mkdir("wsl");
  write(wsl / "projects" / "three.jsonl", at("10:02:00"));
  sources_.push_back(Source{"WSL: Ubuntu", "\\\\wsl.localhost\\Ubuntu\\root\\.claude", wsl, std::nullopt});
  const auto summary = tracker.scanNow("claude", sources_);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->todayMinutes, 15u);
  EXPECT_EQ(summary->weekMinutes, 15u);
  ASSERT_EQ(summary->daily.size(), 7u);
  EXPECT_EQ(summary->daily.front().date, "2026-06-09");
  EXPECT_EQ(summary->daily.back().date, "2026-06-15");
  EXPECT_EQ(tracker.result("claude"), summary);
}

TEST_F(Activity, WindowDepthAndFileRules) {
  const auto shared = std::make_shared<ActivityTracker>(sharedClock_);
  ActivityTracker& tracker = *shared;
  const fs::path logs = tmp_.mkdir(".codex/sessions");
  sources_ = {Source{"Windows", "C:\\x\\.codex", logs.parent_path(), std::nullopt}};
  write(logs / "1/2/3/4/5/6/7/at-eight.jsonl", at("01:00:00"));
  write(logs / "1/2/3/4/5/6/7/8/at-nine.jsonl", at("02:00:00"));
  write(logs / "old.jsonl", at("03:00:00"), hours(24 * 9));
  write(logs / "upper.JSONL", at("04:00:00"));
  write(logs / "bad-utf8.jsonl", at("05:00:00") + "\xFF\n");
  write(logs / "yesterday.jsonl", R"({"created_at":"2026-06-14T23:59:00Z"})" "\n" + at("06:00:00"));
  write(logs / "no-final-newline.jsonl", R"({"time":1781517630})");
  const auto s = tracker.scanNow("codex", sources_);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->todayMinutes, 15u);
  EXPECT_EQ(s->daily[5].minutes, 5u);
  EXPECT_EQ(s->weekMinutes, 20u);

  // A changed file is read again whole; an unchanged one is not.
  write(logs / "yesterday.jsonl", at("07:00:00"));
  EXPECT_EQ(tracker.scanNow("codex", sources_)->todayMinutes, 20u);
}

// The ledger reads Claude's and Codex's logs anyway and hands the tracker the slots of each whole file it
// read. To see which answer a scan took, the file is then rewritten to the same size and time with other
// days in it: a scan that takes what the ledger found still sees the first content.
TEST_F(Activity, TheLedgersPassServesTheScan) {
  struct Case {
    std::string_view name;
    std::string first;
    hours firstAge;
    std::string appended;  // written after a first read, the file then modified an hour ago
    bool fromLedger;
  };
  const std::string longLine = R"({"timestamp":"2026-06-15T10:20:00Z","pad":")" + std::string(300 * 1024, 'x') + "\"}\n";
  const Case cases[] = {
      {"complete lines", at("10:00:30") + at("10:07:00") + "no time\n", hours(1), "", true},
      {"a last line without line feed", at("10:00:00") + R"({"time":1781518800})", hours(1), "", true},
      {"carriage returns", R"({"timestamp":"2026-06-15T10:00:00Z"})" "\r\n" R"({"time":1781518800})" "\r\n", hours(1), "",
       true},
      {"invalid UTF-8 in a line", at("10:00:00") + "\xC3(\n", hours(1), "", true},
      {"invalid UTF-8 in the last line", at("10:00:00") + "\xE2\x82", hours(1), "", true},
      {"lines appended after a read", at("10:00:00") + R"({"time":17815)", hours(1), "18800}\n" + at("10:40:00"), true},
      {"a line passed over by the ledger", at("10:00:00") + longLine, hours(1), "", false},
      {"a line passed over, then more lines", longLine, hours(1), at("10:40:00"), false},
      {"outside the window when first read", at("10:00:00"), hours(24 * 9), at("10:40:00"), false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path home = tmp_.mkdir("case" + std::to_string(n++) + "/.claude");
    const std::vector<Source> sources = {Source{"Windows", "C:\\x\\.claude", home, std::nullopt}};
    const fs::path file = home / "projects" / "p" / "s.jsonl";
    const auto tracker = std::make_shared<ActivityTracker>(sharedClock_);
    ProviderLedger ledger(LedgerKind::Claude, sharedClock_, nullptr, tracker);
    ledger.setMaxLineBytes(0);  // the least the ledger keeps: its read buffer
    write(file, c.first, c.firstAge);
    ledger.readNow(sources);
    if (!c.appended.empty()) {
      write(file, c.appended);
      ledger.readNow(sources);
    }
    const auto original = std::make_shared<ActivityTracker>(sharedClock_)->scanNow("claude", sources);

    std::string text = c.first + c.appended;
    for (std::size_t at = 0; (at = text.find("2026-06-15T", at)) != std::string::npos;) text.replace(at, 11, "2026-06-13T");
    for (std::size_t at = 0; (at = text.find("17815", at)) != std::string::npos;) text.replace(at, 5, "17813");
    fs::remove(file);
    write(file, text);
    const auto rewritten = std::make_shared<ActivityTracker>(sharedClock_)->scanNow("claude", sources);

    EXPECT_EQ(tracker->scanNow("claude", sources), c.fromLedger ? original : rewritten);
  }
}

TEST_F(Activity, AScanPassesOverALineLongerThanTheLedgerKeeps) {
  // A line over 16 MiB is not held whole: its own time is not counted, the lines around it are.
  const fs::path file = home_ / "projects" / "p" / "s.jsonl";
  const std::string huge = R"({"timestamp":"2026-06-15T09:20:00Z","pad":")" + std::string(17u << 20, 'x') + "\"}\n";
  fs::remove(file);
  write(file, at("10:00:00") + huge + at("10:40:00"));
  const auto withHuge = std::make_shared<ActivityTracker>(sharedClock_)->scanNow("claude", sources_);
  fs::remove(file);
  write(file, at("10:00:00") + std::string(huge.size() - 1, ' ') + "\n" + at("10:40:00"));
  const auto withBlank = std::make_shared<ActivityTracker>(sharedClock_)->scanNow("claude", sources_);
  EXPECT_EQ(withHuge, withBlank);
  fs::remove(file);
  write(file, at("09:20:00") + at("10:00:00") + at("10:40:00"));
  EXPECT_NE(std::make_shared<ActivityTracker>(sharedClock_)->scanNow("claude", sources_), withHuge)
      << "the passed-over line's time would have counted";
}

TEST_F(Activity, AScanWaitsForTheLedgersReadInProgress) {
  // The app's first refresh starts the ledger's read and then the scan. A scan that meets a ledger read in
  // progress waits for it and takes the slots it hands over; here the file is rewritten (same size and time,
  // other days) just before the ledger reads it, so only a scan that waited sees the second content.
  const fs::path file = home_ / "projects" / "p" / "s.jsonl";
  const std::string first = at("10:00:00") + at("10:40:00");
  std::string second = first;
  for (std::size_t i = 0; (i = second.find("2026-06-15T", i)) != std::string::npos;) second.replace(i, 11, "2026-06-13T");
  const auto scanOf = [&](const std::string& text) {
    fs::remove(file);
    write(file, text);
    return std::make_shared<ActivityTracker>(sharedClock_)->scanNow("claude", sources_);
  };
  const auto fromFirst = scanOf(first);
  const auto fromSecond = scanOf(second);
  ASSERT_NE(fromFirst, fromSecond);

  fs::remove(file);
  write(file, first);
  const auto tracker = std::make_shared<ActivityTracker>(sharedClock_);
  ProviderLedger ledger(LedgerKind::Claude, sharedClock_, nullptr, tracker);
  tracker->setLedgerWait(minutes(10));  // what is checked here is whose slots the scan takes, not how long it waits
  tracker->ledgerReadStarted("claude");
  auto scan = std::async(std::launch::async, [&] { return tracker->activityFor("claude", sources_, seconds(60)); });
  std::this_thread::sleep_for(milliseconds(100));  // a scan that did not wait has read the first content by now
  fs::remove(file);
  write(file, second);
  ledger.readNow(sources_);
  tracker->ledgerReadEnded("claude");
  EXPECT_EQ(scan.get(), fromSecond);

  // A ledger read that does not end in time: the scan reads the files itself after the wait.
  const auto alone = std::make_shared<ActivityTracker>(sharedClock_);
  alone->setLedgerWait(milliseconds(50));
  alone->ledgerReadStarted("claude");
  EXPECT_EQ(alone->activityFor("claude", sources_, seconds(60)), fromSecond);

  // Another provider's scan does not wait for Claude's ledger.
  const auto other = std::make_shared<ActivityTracker>(sharedClock_);
  other->setLedgerWait(minutes(10));
  other->ledgerReadStarted("claude");
  const auto codex = other->activityFor("codex", {}, seconds(60));
  ASSERT_TRUE(codex);
  EXPECT_EQ(codex->weekMinutes, 0u);
  other->ledgerReadEnded("claude");
}

// The ledger's read hands its walk of the folders to the scan that follows it, once: a file made between the
// two is seen only by the scan after, and the depth limit stays the scan's own.
TEST_F(Activity, TheLedgersWalkServesTheNextScanOnce) {
  const fs::path projects = home_ / "projects";
  write(projects / "p" / "a.jsonl", at("10:00:00"));
  write(projects / "1/2/3/4/5/6/7/at-eight.jsonl", at("10:10:00"));
  write(projects / "1/2/3/4/5/6/7/8/at-nine.jsonl", at("10:20:00"));
  const auto alone = std::make_shared<ActivityTracker>(sharedClock_)->scanNow("claude", sources_);
  ASSERT_TRUE(alone);
  ASSERT_EQ(alone->todayMinutes, 10u);  // the file nine deep is not scanned

  const auto tracker = std::make_shared<ActivityTracker>(sharedClock_);
  ProviderLedger ledger(LedgerKind::Claude, sharedClock_, nullptr, tracker);
  ledger.readNow(sources_);
  write(projects / "q" / "made-after.jsonl", at("10:30:00"));
  EXPECT_EQ(tracker->scanNow("claude", sources_), alone);
  EXPECT_EQ(tracker->scanNow("claude", sources_)->todayMinutes, 15u);  // this one walked

  // A scan of other folders lists its own.
  ledger.readNow(sources_);
  const fs::path wsl = tmp_.mkdir("wsl");
  write(wsl / "projects" / "w.jsonl", at("10:40:00"));
  std::vector<Source> both = sources_;
  both.push_back(Source{"WSL: Ubuntu", "\\\\wsl.localhost\\Ubuntu\\root\\.claude", wsl, std::nullopt});
  EXPECT_EQ(tracker->scanNow("claude", both)->todayMinutes, 20u);
}

TEST(Walk, DepthBelowAgreesWithTheWalksLimit) {
  test::TempDir tmp;
  const fs::path root = tmp.mkdir("root");
  for (const char* file : {"a.jsonl", "x/b.jsonl", "x/y/c.jsonl", "x/y/z/d.jsonl", "u/v/e.jsonl"}) {
    test::appendText(root / file, "{}\n");
  }
  const auto wanted = [](const fs::path& p) { return hasJsonlExtension(p); };
  for (const fs::path& from : {root, fs::path(root.native() + fs::path::value_type('/'))}) {
    std::vector<fs::path> everything;
    walkFiles(from, 100, wanted, [&](const fs::path& p, const platform::FileInfo&) { everything.push_back(p); });
    ASSERT_EQ(everything.size(), 5u);
    for (int limit = 1; limit <= 4; ++limit) {
      std::vector<fs::path> limited, filtered;
      walkFiles(from, limit, wanted, [&](const fs::path& p, const platform::FileInfo&) { limited.push_back(p); });
      for (const auto& p : everything) {
        if (depthBelow(from, p) <= limit) filtered.push_back(p);
      }
      EXPECT_EQ(filtered, limited) << "limit " << limit << " from " << from;
    }
  }
}

TEST_F(Activity, EmptyAndUnknown) {
  const auto shared = std::make_shared<ActivityTracker>(sharedClock_);
  ActivityTracker& tracker = *shared;
  const auto none = tracker.scanNow("kimi", {});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->weekMinutes, 0u);
  EXPECT_EQ(none->daily.size(), 7u);
  EXPECT_FALSE(tracker.scanNow("unknown", sources_));
  EXPECT_FALSE(tracker.activityFor("unknown", sources_));
  EXPECT_EQ(logSubfolder("antigravity"), "antigravity-cli");
  EXPECT_EQ(logSubfolder("grok"), "sessions");
  EXPECT_EQ(logSubfolder("claude"), "projects");
}

TEST_F(Activity, ActivityForWaitsAndKeepsResults) {
  const auto shared = std::make_shared<ActivityTracker>(sharedClock_);
  ActivityTracker& tracker = *shared;
  write(home_ / "projects" / "s.jsonl", at("10:00:00"));
  const auto first = tracker.activityFor("claude", sources_, seconds(30));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->todayMinutes, 5u);
  EXPECT_FALSE(tracker.result("codex"));
}

#ifndef _WIN32
TEST(ActivityDaylightSaving, ALongDayHasMoreThan1440Minutes) {
  test::ScopedTimeZone eastern("EST5EDT,M3.2.0,M11.1.0");
  test::TempDir tmp;
  const auto clock = std::make_shared<platform::FakeClock>();
  clock->utc = sys_seconds{seconds{1793707200}};  // 2026-11-03T12:00:00Z
  // Every five minutes of Sunday 2026-11-01 in New York: 00:00 EDT (04:00Z) to 24:00 EST (05:00Z next day).
  std::string lines;
  for (std::int64_t t = 1793505600; t < 1793595600; t += 300) lines += R"({"time":)" + std::to_string(t) + "}\n";
  test::appendText(tmp.path() / ".grok" / "sessions" / "s.jsonl", lines);
  const auto shared = std::make_shared<ActivityTracker>(clock);
  ActivityTracker& tracker = *shared;
  const auto s = tracker.scanNow("grok", {Source{"Windows", "x", tmp.path() / ".grok", std::nullopt}});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->daily[4].date, "2026-11-01");
  EXPECT_EQ(s->daily[4].minutes, 1500u);
  EXPECT_EQ(s->daily[3].minutes, 0u);
  EXPECT_EQ(s->daily[5].minutes, 0u);
}
#endif

}  // namespace
}  // namespace meterly
