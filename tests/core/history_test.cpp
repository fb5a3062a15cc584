// The history database over real SQLite files in a temp folder: the schema's migrations, restarts that read
// nothing, log files deleted, restored, copied and rewritten, the reports against the ledger's own totals,
// processes killed in the middle of a write, and files that are damaged, locked or cannot be written.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "history/reports.hpp"
#include "history/sqlite.hpp"
#include "history/store.hpp"
#include "logs/ledger.hpp"
#include "support/fake_system.hpp"
#include "support/log_files.hpp"
#include "support/temp_dir.hpp"
#include "support/time_zone.hpp"
#include "util/calendar.hpp"

namespace meterly {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using history::Connection;
using history::Store;

// 2026-06-15T12:00:00Z, a Monday; the tests run in UTC.
constexpr sys_seconds kNow{seconds{1781524800}};
// Days since 1970-01-01: 1781524800 / 86400 is 20619.5, so kNow falls at noon of this day. The two
// constants must change together.
constexpr DayNumber kToday = 20619;

// The message id is what tells one event from another, as the request id is the same in each line.
// Every line adds 10 input tokens, and its time, 10:00 UTC, is before kNow when the default day is
// used.
std::string claudeLine(const std::string& id, int output, const std::string& day = "2026-06-15",
                       const std::string& model = "claude-sonnet-4-5", const std::string& cwd = "/home/ana/app") {
  return R"({"type":"assistant","cwd":")" + cwd + R"(","timestamp":")" + day + R"(T10:00:00Z","requestId":"r","message":{"id":")" +
         id + R"(","model":")" + model + R"(","usage":{"input_tokens":10,"output_tokens":)" + std::to_string(output) +
         "}}}\n";
}

// A line without a message id: the store knows it by its file's name and its place.
std::string keylessLine(int output, const std::string& day = "2026-06-15") {
  return R"({"type":"assistant","timestamp":")" + day + R"(T09:00:00Z","message":{"model":"claude-sonnet-4-5","usage":{"input_tokens":1,"output_tokens":)" +
         std::to_string(output) + "}}}\n";
}

// The first number is the session's running total and the second the output of the latest turn.
// Tests repeat a total to stand for a report already counted, and raise it for a new turn.
std::string codexTokens(int total, int out, const std::string& day = "2026-06-15") {
  return R"({"timestamp":")" + day + R"(T11:00:00Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"total_tokens":)" +
         std::to_string(total) + R"(},"last_token_usage":{"input_tokens":5,"output_tokens":)" + std::to_string(out) + "}}}}\n";
}

// Gives -1 when the query has no row, a value no count can have, so a missing row cannot pass for
// a zero.
std::int64_t scalar(Connection& c, const char* sql) {
  auto q = c.prepare(sql);
  return q.step() ? q.integer(0) : -1;
}

// Uses a connection of its own, so the check reads the file as another process would. SQLite
// answers "ok" for a sound database.
std::string integrity(const fs::path& file) {
  Connection c(file, milliseconds(1000));
  auto q = c.prepare("PRAGMA integrity_check");
  return q.step() ? q.text(0) : "no answer";
}

// Gives each test a temp home with a Claude and a Codex folder, a fixed clock and a database path.
// The helpers make a new Store and ledger on the same path to act out a restart, so whatever
// survives between two reads came through the database.
class History : public testing::Test {
 public:
  void SetUp() override {
    clock_->utc = kNow;
    claude_ = tmp_.mkdir("home/.claude");
    codex_ = tmp_.mkdir("home/.codex");
  }
  fs::path db() const { return tmp_.path() / "state" / "meterly" / "history.db"; }
  // Makes a new Store on the same file at each call. A test that needs the database ready before a
  // ledger uses it calls open() itself.
  std::shared_ptr<Store> openStore(milliseconds busyWait = milliseconds(2000)) const {
    return std::make_shared<Store>(db(), clock_, busyWait);
  }
  // The logs are read from the temp folder, while the second field is a fixed Windows path that
  // does not exist here. That keeps it the same in every run.
  std::vector<Source> sources(LedgerKind kind) const {
    if (kind == LedgerKind::Claude) return {Source{"Windows", "C:\\Users\\ana\\.claude", claude_, std::nullopt}};
    return {Source{"Windows", "C:\\Users\\ana\\.codex", codex_, std::nullopt}};
  }
  fs::path log(const std::string& relative) const { return claude_ / "projects" / relative; }
  // Appends, so a test that wants a rewritten file removes it first. The modified time is set
  // against the fixed clock, because the real time of writing would have nothing to do with kNow.
  void write(const fs::path& file, const std::string& text, seconds age = hours(1)) const {
    test::appendText(file, text);
    test::setModified(file, kNow - age);
  }
  // One read by a ledger that starts from the database alone, as after a restart.
  TokenSummary readAsNewProcess(LedgerKind kind = LedgerKind::Claude, std::uint64_t* filesRead = nullptr) const {
    // The store and ledger both end with this function, so the next call has nothing in memory to
    // start from.
    auto store = openStore();
    ProviderLedger ledger(kind, clock_);
    ledger.setStore(store);
    TokenSummary s = ledger.readNow(sources(kind));
    // The number of files this ledger opened and read tells a summary taken from the database from
    // one counted again.
    if (filesRead) *filesRead = ledger.progress().filesRead.load();
    return s;
  }
  // The same logs counted in memory only, as the ledger always did.
  TokenSummary readInMemory(LedgerKind kind = LedgerKind::Claude) const {
    // With no store set, this gives totals that owe nothing to the database, a yardstick for the
    // stored ones.
    ProviderLedger ledger(kind, clock_);
    return ledger.readNow(sources(kind));
  }

  // Events are put into calendar days by the time zone, so it is fixed to UTC. Declared first, it
  // is in place before the other members are built and restored after they are gone.
  test::ScopedTimeZone utc_{"UTC0"};
  test::TempDir tmp_;
  std::shared_ptr<platform::FakeClock> clock_ = std::make_shared<platform::FakeClock>();
  fs::path claude_, codex_;
};

TEST_F(History, TheFileLivesInTheUsersLocalStateFolder) {
  platform::FakeSystem system;
  EXPECT_FALSE(history::historyFile(system));
  system.localState = tmp_.path() / "local";
#ifdef _WIN32
  EXPECT_EQ(history::historyFile(system), tmp_.path() / "local" / "Meterly" / "history.db");
#else
  EXPECT_EQ(history::historyFile(system), tmp_.path() / "local" / "meterly" / "history.db");
#endif
}

// Covers both ways to reach the current schema: from no file at all, and from a version 1 file
// that already holds an event.
TEST_F(History, AnEmptyFileAndTheFirstSchemaAreTakenToTheCurrentOneKeepingTheirData) {
  {
    // The scope closes the store before the plain connection below looks at the file.
    auto store = openStore();
    ASSERT_TRUE(store->open());
  }
  {
    Connection c(db(), milliseconds(1000));
    // The version says which migrations have run, and the application id marks the file as this
    // program's own.
    EXPECT_EQ(scalar(c, "PRAGMA user_version"), history::kSchemaVersion);
    EXPECT_EQ(scalar(c, "PRAGMA application_id"), history::kApplicationId);
    EXPECT_EQ(scalar(c, "SELECT count(*) FROM sqlite_schema WHERE name = 'limit_sample'"), 1);
    auto mode = c.prepare("PRAGMA journal_mode");
    ASSERT_TRUE(mode.step());
    EXPECT_EQ(mode.text(0), "wal");
  }
#ifndef _WIN32
  EXPECT_EQ(fs::status(db()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif

  // A database of the first schema, with a counted event in it, as the version before this one left it.
  const fs::path old = tmp_.path() / "old" / "history.db";
  fs::create_directories(old.parent_path());
  {
    // Builds the old file by hand from the first schema step alone and sets its version to 1, so
    // that opening it has to run the later steps.
    Connection c(old, milliseconds(1000));
    c.exec(history::schemaStep(1));
    c.exec("PRAGMA user_version = 1");
    c.exec(("PRAGMA application_id = " + std::to_string(history::kApplicationId)).c_str());
    // The three rows describe one event: its log file, the event itself and its day's total. The
    // inserts name no columns, so they depend on the column order of the first schema.
    c.exec("INSERT INTO log_file VALUES (1, 'claude', '/x/a.jsonl', 'C:\\x', 'a', '', 10, 0, 0, 0, 10, 0, '', NULL, 0)");
    c.exec("INSERT INTO usage_event VALUES ('claude', 'k', 'C:\\x', 1, '2026-06-01', 0, 'm', 1, 2, 3, 4, 0.5, 0, 1)");
    c.exec("INSERT INTO usage_day VALUES ('2026-06-01', 'claude', 'C:\\x', 'm', 1, 2, 3, 4, 0.5, 0, 1, 1)");
  }
  Store migrated(old, clock_);
  ASSERT_TRUE(migrated.open());
  history::ReportQuery q;
  q.kind = history::ReportKind::Monthly;
  const auto report = history::buildReport(migrated, q);
  ASSERT_EQ(report.rows.size(), 1u);
  EXPECT_EQ(report.rows[0].period, "2026-06");
  // The row inserted above has token counts 1, 2, 3 and 4, which add up to 10.
  EXPECT_EQ(report.totals.total(), 10u);
  // A sample is recorded to show that the migrated database takes new writes too, not only that
  // its old rows can be read.
  migrated.recordLimits("claude", "C:\\x", {UsageWindow{"five_hour", "5 h", 40, std::nullopt}}, kNow);
  migrated.withDatabase([](Connection& c) {
    EXPECT_EQ(scalar(c, "PRAGMA user_version"), history::kSchemaVersion);
    EXPECT_EQ(scalar(c, "SELECT count(*) FROM limit_sample"), 1);
  });
}

TEST_F(History, ARestartWithUnchangedLogsReadsNoneAndGivesTheSameSummary) {
  // Two files, with events on three days, two models and one line without an id, so the stored
  // summary has more than one of each thing to get right.
  write(log("p/a.jsonl"), claudeLine("a", 100) + claudeLine("b", 20, "2026-06-14") + keylessLine(3));
  write(log("q/b.jsonl"), claudeLine("c", 7, "2026-06-10", "claude-opus-4-5"));
  const TokenSummary memory = readInMemory();
  std::uint64_t firstRead = 0, secondRead = 0;
  const TokenSummary first = readAsNewProcess(LedgerKind::Claude, &firstRead);
  const TokenSummary again = readAsNewProcess(LedgerKind::Claude, &secondRead);
  EXPECT_EQ(firstRead, 2u);
  EXPECT_EQ(secondRead, 0u) << "an unchanged file is taken up from the database";
  // The whole summary is compared, so anything the database failed to bring back would show.
  EXPECT_EQ(again, first);
  EXPECT_EQ(first.last30Days.outputTokens, memory.last30Days.outputTokens);
  EXPECT_EQ(first.last7Days.inputTokens, memory.last7Days.inputTokens);
  EXPECT_EQ(first.daily, memory.daily);
  ASSERT_EQ(first.models.size(), memory.models.size());
  for (std::size_t i = 0; i < first.models.size(); ++i) {
    EXPECT_EQ(first.models[i].model, memory.models[i].model);
    EXPECT_EQ(first.models[i].tokens.outputTokens, memory.models[i].tokens.outputTokens);
    EXPECT_EQ(first.models[i].minutes, memory.models[i].minutes);
  }

  // Appended after the restart: only the new lines are read, once.
  write(log("p/a.jsonl"), claudeLine("d", 1000));
  // The append leaves the modified time at one hour before kNow, as it was, so the larger size has
  // to be enough to show the change. Only a.jsonl is read again.
  const TokenSummary appended = readAsNewProcess(LedgerKind::Claude, &secondRead);
  EXPECT_EQ(secondRead, 1u);
  EXPECT_EQ(appended.today.outputTokens, first.today.outputTokens + 1000);
  // One more restart gives the same sum, so the appended line was stored once and its 1000 not
  // added again.
  EXPECT_EQ(readAsNewProcess().today.outputTokens, appended.today.outputTokens);
}

// What happens to the files between a first read and the next, and what the next must count.
struct FileCase {
  const char* name;
  std::function<void(const History&)> change;
  std::uint64_t outputToday;     // after the change
  std::uint64_t outputLast30;
};

// The starting files give 100 + 7 + 5 = 112 for today, and 132 for thirty days with yesterday's
// 20. A case that expects these same numbers says that the change neither lost nor repeated an
// event.
TEST_F(History, DeletedRestoredCopiedAndRewrittenFilesLoseNothingAndCountNothingTwice) {
  // Before every case: a.jsonl holds 100 today and 20 yesterday; b.jsonl 7 today; c.jsonl 5 today without ids.
  const auto setUpFiles = [&] {
    write(log("p/a.jsonl"), claudeLine("a", 100) + claudeLine("b", 20, "2026-06-14"));
    write(log("p/b.jsonl"), claudeLine("c", 7));
    write(log("p/c.jsonl"), keylessLine(5));
  };
  const std::vector<FileCase> cases = {
      {"nothing changes", [](const History&) {}, 112, 132},
      {"a file is deleted", [](const History& h) { fs::remove(h.log("p/a.jsonl")); }, 112, 132},
      {"every file is deleted", [](const History& h) { fs::remove_all(h.log("p")); }, 112, 132},
      {"a file is deleted, then restored",
       [](const History& h) {
         // The text is the same but the modified time is newer, so the file looks changed. Its
         // message ids are already known, and reading them again adds nothing.
         const std::string text = claudeLine("a", 100) + claudeLine("b", 20, "2026-06-14");
         fs::remove(h.log("p/a.jsonl"));
         h.write(h.log("p/a.jsonl"), text, minutes(30));
       },
       112, 132},
      {"a file is copied to another project",
       [](const History& h) {
         // The copy has another path but the same message ids, so its lines are the events already
         // counted.
         fs::create_directories(h.log("other"));
         fs::copy_file(h.log("p/a.jsonl"), h.log("other/a.jsonl"));
       },
       112, 132},
      {"a file without ids is copied",
       [](const History& h) {
         // With no ids to go by, the line is known by file name and place. The copy keeps both, as
         // only its folder differs.
         fs::create_directories(h.log("other"));
         fs::copy_file(h.log("p/c.jsonl"), h.log("other/c.jsonl"));
       },
       112, 132},
      {"a file is rewritten shorter with its first line",
       [](const History& h) {
         // The line for message b is gone from the file, yet its 20 tokens stay in the history, so
         // the thirty days still give 132.
         fs::remove(h.log("p/a.jsonl"));
         h.write(h.log("p/a.jsonl"), claudeLine("a", 100), minutes(20));
       },
       112, 132},
      {"a file is rewritten with a longer report of the same message",
       [](const History& h) {
         // The same message now reports 9 instead of 7. The larger report replaces the smaller,
         // giving 100 + 9 + 5 = 114, not 121.
         fs::remove(h.log("p/b.jsonl"));
         h.write(h.log("p/b.jsonl"), claudeLine("c", 9), minutes(20));
       },
       114, 134},
#ifndef _WIN32
      // Windows' listing gives no file id: there a file replaced by a longer one is taken as appended to.
      {"a file is replaced by a new one with a line before the old ones",
       [](const History& h) {
         // Read from the old end, as if it had grown, the new file would hide the line put at its
         // start. It has to be read whole: z adds 7, giving 119, while a and b are known by their
         // ids though they have moved.
         const fs::path file = h.log("p/a.jsonl");
         h.write(h.log("p/a.new"), claudeLine("z", 7) + claudeLine("a", 100) + claudeLine("b", 20, "2026-06-14"),
                 minutes(5));
         fs::rename(h.log("p/a.new"), file);
       },
       119, 139},
#endif
      {"a file grows after a line was counted",
       [](const History& h) { h.write(h.log("p/b.jsonl"), claudeLine("e", 1000), minutes(10)); }, 1112, 1132},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both the logs and the database go, so no case starts with the history of the one before.
    fs::remove_all(claude_ / "projects");
    fs::remove_all(db().parent_path());
    setUpFiles();
    const TokenSummary before = readAsNewProcess();
    ASSERT_EQ(before.today.outputTokens, 112u);
    c.change(*this);
    const TokenSummary after = readAsNewProcess();
    EXPECT_EQ(after.today.outputTokens, c.outputToday);
    EXPECT_EQ(after.last30Days.outputTokens, c.outputLast30);
    // The reports say the same, after yet another restart.
    auto store = openStore();
    history::ReportQuery q;
    q.kind = history::ReportKind::Daily;
    // The query sets no range, but all the events lie within the last thirty days, so its total
    // must equal the ledger's.
    const auto report = history::buildReport(*store, q);
    EXPECT_EQ(report.totals.outputTokens, c.outputLast30);
    EXPECT_EQ(readAsNewProcess().last30Days.outputTokens, c.outputLast30);
  }
}

// Follows one session as it is moved to the archive and then goes on there. The file keeps its
// name, so its turns are not counted again under the new path.
TEST_F(History, CodexSessionsCopiedOrRestoredCountOnce) {
  const fs::path file = codex_ / "sessions" / "2026" / "06" / "15" / "rollout-1.jsonl";
  // The first line gives the session its model and project folder, and the token reports after it
  // carry neither. The two turns add 3 + 4 = 7.
  write(file, R"({"timestamp":"2026-06-15T10:59:00Z","type":"turn_context","payload":{"model":"gpt-5.2-codex","cwd":"/srv/api"}})" "\n" +
                  codexTokens(10, 3) + codexTokens(20, 4));
  EXPECT_EQ(readAsNewProcess(LedgerKind::Codex).today.outputTokens, 7u);
  const fs::path archived = codex_ / "sessions" / "archived" / "rollout-1.jsonl";
  fs::create_directories(archived.parent_path());
  fs::copy_file(file, archived);
  fs::remove(file);
  EXPECT_EQ(readAsNewProcess(LedgerKind::Codex).today.outputTokens, 7u);
  // The session's model and its total are kept between processes: the next report is a new turn.
  write(archived, codexTokens(20, 4) + codexTokens(30, 5));
  // The repeated total of 20 is a report already counted, and its 4 is left out. Only the step to
  // 30 is new, so 7 + 5 = 12.
  const TokenSummary s = readAsNewProcess(LedgerKind::Codex);
  EXPECT_EQ(s.today.outputTokens, 12u);
  ASSERT_EQ(s.models.size(), 1u);
  // The appended lines name no model, and this ledger began from the database, so the name has to
  // come from what was stored.
  EXPECT_EQ(s.models[0].model, "gpt-5.2-codex");

  auto store = openStore();
  history::ReportQuery q;
  q.kind = history::ReportKind::Project;
  const auto projects = history::buildReport(*store, q);
  ASSERT_EQ(projects.rows.size(), 1u);
  EXPECT_EQ(projects.rows[0].period, "/srv/api");
  EXPECT_EQ(projects.rows[0].service, "codex");
  EXPECT_EQ(projects.rows[0].totals.outputTokens, 12u);
}

TEST_F(History, TheReportsAddUpToTheLedgersOwnTotals) {
  // Thirty days of two projects, two models, and Codex beside.
  for (int d = 0; d < 30; ++d) {
    // Day 0 is today and day 29 is 2026-05-17, so the events fill exactly the thirty days of the
    // ledger's summary.
    const std::string day = formatDay(kToday - d);
    // The remainders spread the days over four files, two models and two projects. One project
    // name has a comma in it.
    write(log("app/s" + std::to_string(d % 4) + ".jsonl"),
          claudeLine("m" + std::to_string(d), 10 + d, day, d % 2 ? "claude-opus-4-5" : "claude-sonnet-4-5",
                     d % 3 ? "/home/ana/app" : "/home/ana/site, old"),
          hours(1));
  }
  // One Codex turn lies forty days back, outside the thirty days, and one is today: 2 + 3 = 5 in
  // all.
  write(codex_ / "sessions" / "r.jsonl", codexTokens(5, 2, formatDay(kToday - 40)) + codexTokens(9, 3));
  // The expected totals are counted in memory, so a fault in storing the events cannot hide by
  // being on both sides.
  const TokenSummary claude = readInMemory(LedgerKind::Claude);
  readAsNewProcess(LedgerKind::Claude);
  readAsNewProcess(LedgerKind::Codex);
  auto store = openStore();
  const auto report = [&](history::ReportKind kind, std::optional<std::string> service = std::nullopt,
                          std::optional<DayNumber> since = std::nullopt) {
    history::ReportQuery q;
    q.kind = kind;
    q.service = std::move(service);
    q.since = since;
    return history::buildReport(*store, q);
  };
  // Each kind groups the same events in another way, so the totals must agree whatever the
  // grouping.
  for (auto kind : {history::ReportKind::Daily, history::ReportKind::Weekly, history::ReportKind::Monthly,
                    history::ReportKind::Session, history::ReportKind::Project}) {
    const auto r = report(kind, "claude");
    EXPECT_EQ(r.totals.outputTokens, claude.last30Days.outputTokens);
    EXPECT_EQ(r.totals.inputTokens, claude.last30Days.inputTokens);
    // Costs are floating point and may be added in another order, so they are compared within a
    // small margin.
    EXPECT_NEAR(r.totals.costUsd, claude.last30Days.costUsd, 1e-9);
    std::uint64_t rows = 0;
    for (const auto& row : r.rows) rows += row.totals.outputTokens;
    EXPECT_EQ(rows, r.totals.outputTokens);
  }
  EXPECT_EQ(report(history::ReportKind::Daily, "claude").rows.size(), 30u);
  // 2026-05-17 (a Sunday) to 2026-06-15 (a Monday): six weeks, each named by its Monday.
  const auto weeks = report(history::ReportKind::Weekly, "claude");
  ASSERT_EQ(weeks.rows.size(), 6u);
  // The first event is on Sunday 2026-05-17, the last day of the week that began on Monday the
  // 11th. The period is therefore earlier than any event.
  EXPECT_EQ(weeks.rows.front().period, "2026-05-11");
  EXPECT_EQ(weeks.rows.back().period, "2026-06-15");
  EXPECT_EQ(report(history::ReportKind::Monthly, "claude").rows.size(), 2u);
  // The file names use d % 4, so there are four sessions however many days each one spans.
  EXPECT_EQ(report(history::ReportKind::Session, "claude").rows.size(), 4u);
  EXPECT_EQ(report(history::ReportKind::Project, "claude").rows.size(), 2u);
  // Codex's older day is in the history too, and a range leaves it out.
  EXPECT_EQ(report(history::ReportKind::Daily, "codex").totals.outputTokens, 5u);
  EXPECT_EQ(report(history::ReportKind::Daily, "codex", kToday - 7).totals.outputTokens, 3u);
  EXPECT_EQ(report(history::ReportKind::Daily).totals.outputTokens, claude.last30Days.outputTokens + 5);
}

TEST_F(History, ADamagedFileIsMovedAsideAndANewHistoryStarts) {
  fs::create_directories(db().parent_path());
  // These bytes are no SQLite database. The temporary stream closes at the end of the statement,
  // so the file is complete before the store opens it.
  std::ofstream(db(), std::ios::binary) << std::string(8192, 'x');
  write(log("p/a.jsonl"), claudeLine("a", 100));
  {
    auto store = openStore();
    ProviderLedger ledger(LedgerKind::Claude, clock_);
    ledger.setStore(store);
    EXPECT_EQ(ledger.readNow(sources(LedgerKind::Claude)).today.outputTokens, 100u) << "the read goes on";
    // The second read uses the same ledger and store after the recovery, and must not add the 100
    // again.
    EXPECT_EQ(ledger.readNow(sources(LedgerKind::Claude)).today.outputTokens, 100u);
    const auto notice = store->takeNotice();
    ASSERT_TRUE(notice);
    // The name carries the fixed clock's time, 12:00:00 UTC, which is why the test can spell it
    // out.
    EXPECT_NE(notice->find("history.db.damaged-20260615T120000Z"), std::string::npos) << *notice;
    EXPECT_FALSE(store->takeNotice()) << "said once";
    // The damage was dealt with, so it is told as a notice and not kept as a problem, which would
    // mean the history is off.
    EXPECT_FALSE(store->problem());
    EXPECT_TRUE(fs::exists(db().parent_path() / "history.db.damaged-20260615T120000Z"));
    EXPECT_EQ(integrity(db()), "ok");
    EXPECT_EQ(readAsNewProcess().today.outputTokens, 100u);
    // Starts at 9 so that the zero below must come from the ledger and not from the variable's
    // first value.
    std::uint64_t read = 9;
    readAsNewProcess(LedgerKind::Claude, &read);
    EXPECT_EQ(read, 0u) << "the new history holds the file";
  }

  // Another program's database at the path is kept aside the same way.
  fs::remove_all(db().parent_path());
  fs::create_directories(db().parent_path());
  {
    // This file is sound SQLite but has neither this program's application id nor its tables. It
    // must be moved, not migrated or overwritten.
    Connection other(db(), milliseconds(1000));
    other.exec("CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('mine')");
  }
  auto second = openStore();
  EXPECT_TRUE(second->open());
  EXPECT_TRUE(second->takeNotice());
  bool asideFound = false;
  for (const auto& entry : fs::directory_iterator(db().parent_path())) {
    asideFound = asideFound || entry.path().filename().string().starts_with("history.db.damaged-");
  }
  EXPECT_TRUE(asideFound);
}

TEST_F(History, ALockedDatabaseIsWaitedForAndTheReadGoesOn) {
  write(log("p/a.jsonl"), claudeLine("a", 100));
  // The short wait keeps the test quick: a locked write gives up after about 50 ms instead of the
  // fixture's two seconds.
  auto store = std::make_shared<Store>(db(), clock_, milliseconds(50));
  // The schema is made before the lock is taken, so the lock meets only the ledger's own work.
  ASSERT_TRUE(store->open());
  ProviderLedger ledger(LedgerKind::Claude, clock_);
  ledger.setStore(store);
  {
    // Another process holds the database for writing past the wait.
    Connection other(db(), milliseconds(1000));
    // BEGIN IMMEDIATE takes SQLite's write lock at once, without writing anything, and holds it
    // until the ROLLBACK.
    other.exec("BEGIN IMMEDIATE");
    EXPECT_EQ(ledger.readNow(sources(LedgerKind::Claude)).today.outputTokens, 100u) << "counted in memory meanwhile";
    write(log("p/a.jsonl"), claudeLine("b", 5));
    // The first 100 could not be stored, so the ledger has to keep it in memory and add the new 5
    // to it.
    EXPECT_EQ(ledger.readNow(sources(LedgerKind::Claude)).today.outputTokens, 105u);
    other.exec("ROLLBACK");
  }
  // A lock passes, so unlike a full disk it must not turn the history off.
  EXPECT_TRUE(store->usable());
  // This read finds the database free and can store what was held back. The total stays 105, since
  // storing late is not counting again.
  EXPECT_EQ(ledger.readNow(sources(LedgerKind::Claude)).today.outputTokens, 105u);
  EXPECT_EQ(readAsNewProcess().today.outputTokens, 105u) << "once free, the history has everything";
}

TEST_F(History, AHistoryThatCannotBeWrittenTurnsOffAndTheLedgerCountsInMemory) {
  write(log("p/a.jsonl"), claudeLine("a", 100));
  // Enough events that writing them needs pages the database does not have yet.
  std::string many;
  // The filler events have no output tokens, so they make the write large and leave the expected
  // sums at 100 and 105.
  for (int i = 0; i < 2000; ++i) many += claudeLine("filler-" + std::to_string(i), 0);
  write(log("p/many.jsonl"), many);
  struct Case {
    const char* name;
    std::function<void(Store&)> breakIt;
    const char* says;
  };
  const std::vector<Case> cases = {
      // A full disk: the database may grow no further.
      {"full", [](Store& s) { s.withDatabase([](Connection& c) { c.exec("PRAGMA max_page_count = 1"); }); }, "cheio"},
      // A database that may only be read.
      {"read-only", [](Store& s) { s.withDatabase([](Connection& c) { c.exec("PRAGMA query_only = 1"); }); },
       "não foi possível gravar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(db().parent_path());
    auto store = openStore();
    ASSERT_TRUE(store->open());
    // The store is broken after it opened well, so the failure comes in the ledger's write and not
    // in making the schema.
    c.breakIt(*store);
    ProviderLedger ledger(LedgerKind::Claude, clock_);
    ledger.setStore(store);
    EXPECT_EQ(ledger.readNow(sources(LedgerKind::Claude)).today.outputTokens, 100u);
    ASSERT_TRUE(store->problem());
    EXPECT_NE(store->problem()->find(c.says), std::string::npos) << *store->problem();
    // Unlike a lock, these failures turn the store off, and the ledger goes on in memory alone.
    EXPECT_FALSE(store->usable());
    write(log("p/a.jsonl"), claudeLine("b", 5));
    EXPECT_EQ(ledger.readNow(sources(LedgerKind::Claude)).today.outputTokens, 105u);
    // The helper appends, so the file is removed and written again to bring the next case back to
    // its 100.
    fs::remove(log("p/a.jsonl"));
    write(log("p/a.jsonl"), claudeLine("a", 100));
  }
  // A folder that cannot be made (a file stands where it would be).
  const fs::path blocked = tmp_.write("blocked", "a file") / "meterly" / "history.db";
  // A plain file named "blocked" stands where a folder is needed, so the path cannot be made and
  // open() fails from the start.
  auto store = std::make_shared<Store>(blocked, clock_);
  EXPECT_FALSE(store->open());
  ASSERT_TRUE(store->problem());
  ProviderLedger ledger(LedgerKind::Claude, clock_);
  ledger.setStore(store);
  EXPECT_EQ(ledger.readNow(sources(LedgerKind::Claude)).today.outputTokens, 100u);
}

#ifndef _WIN32
// A child process runs a real read and stops at a chosen point of the write, where the parent
// kills it. The file it leaves must be sound and hold either the old state or the whole new one.
TEST_F(History, AProcessKilledAtAnyPointOfAWriteLeavesAWholeDatabaseWithEveryCommittedDay) {
  write(log("p/a.jsonl"), claudeLine("a", 100, "2026-06-14"));
  ASSERT_EQ(readAsNewProcess().last7Days.outputTokens, 100u);
  write(log("p/a.jsonl"), claudeLine("b", 5));
  // With b's 5, these 200 files of one token each bring the total from 100 to 305, all still to be
  // written when the child starts.
  for (int i = 0; i < 200; ++i) write(log("p/many" + std::to_string(i) + ".jsonl"), claudeLine("x" + std::to_string(i), 1));
  struct Cut {
    const char* point;
    std::uint64_t keptAfter;  // output of the last 7 days the database holds after the kill
  };
  // Killed before the write's transaction commits, the database holds the days committed before it.
  for (const Cut cut : {Cut{"events-written", 100}, Cut{"committed", 305}}) {
    SCOPED_TRACE(cut.point);
    const fs::path copy = tmp_.path() / (std::string("cut-") + cut.point) / "history.db";
    fs::create_directories(copy.parent_path());
    // Each cut gets its own copy of the database holding only the first 100. Copying the one file
    // is enough because SQLite folds the write-ahead log into it when the last connection closes.
    fs::copy_file(db(), copy);
    // The child sends one byte through this pipe when it reaches the point, so the parent kills it
    // there and not after a guessed delay.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      auto store = std::make_shared<Store>(copy, clock_);
      store->setWriteHook([&](const char* point) {
        if (std::string_view(point) != cut.point) return;
        if (::write(ready[1], "x", 1) != 1) _exit(3);
        // The child waits here for good with its write half done, so that only the kill ends it.
        for (;;) pause();
      });
      ProviderLedger ledger(LedgerKind::Claude, clock_);
      ledger.setStore(store);
      ledger.readNow(sources(LedgerKind::Claude));
      // Leaves without running the destructors and exit handlers the child inherited from the test
      // program. The parent gets here only if the child missed its point, and then sees the pipe
      // close.
      _exit(0);
    }
    // The parent must close its own writing end. Otherwise a child that ended early would leave
    // the read below waiting for ever instead of returning 0.
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the child reached " << cut.point;
    close(ready[0]);
    // SIGKILL cannot be caught, so the child has no chance to roll back or close the database.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // Confirms that the signal ended the child, and not an exit of its own before the kill.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(integrity(copy), "ok");
    Store after(copy, clock_);
    ASSERT_TRUE(after.open());
    history::ReportQuery q;
    q.kind = history::ReportKind::Daily;
    // Stopped before the commit, the database shows the old 100. Stopped just after it, it shows
    // all 305, so no part of a write is seen by itself.
    EXPECT_EQ(history::buildReport(after, q).totals.outputTokens, cut.keptAfter);
    // The next run picks up what the killed one did not keep, once.
    ProviderLedger ledger(LedgerKind::Claude, clock_);
    ledger.setStore(std::make_shared<Store>(copy, clock_));
    // Both cuts end at 305: after the first the missing 205 are read again from the logs, and
    // after the second nothing is added twice.
    EXPECT_EQ(ledger.readNow(sources(LedgerKind::Claude)).last7Days.outputTokens, 305u);
  }
}
#endif

TEST_F(History, LimitSamplesAreThinnedAfterNinetyDaysAndTheViewStaysBounded) {
  auto store = openStore();
  ASSERT_TRUE(store->open());
  // A sample every ten minutes for 100 days, for twenty windows.
  const sys_seconds start = kNow - hours(24 * 100);
  std::vector<UsageWindow> windows;
  for (int w = 0; w < 20; ++w) windows.push_back(UsageWindow{"w" + std::to_string(w), "Janela", 50, std::nullopt});
  // The rows go straight into the table in one transaction: 14,400 samples for each of twenty
  // windows, 288,000 in all. A commit for each row would make this very slow.
  store->withDatabase([&](Connection& c) {
    c.exec("BEGIN");
    auto q = c.prepare("INSERT INTO limit_sample VALUES ('claude', '', ?1, 'Janela', ?2, ?3, NULL)");
    // The loop stops short of kNow, because the sample at kNow is the one recordLimits adds below.
    for (sys_seconds t = start; t < kNow; t += minutes(10)) {
      for (int w = 0; w < 20; ++w) {
        q.bind(1, "w" + std::to_string(w)).bind(2, std::int64_t{t.time_since_epoch().count()}).bind(3, 12.5);
        q.run();
      }
    }
    c.exec("COMMIT");
  });
  // Adds the newest sample to each window. This call is also what thins the old ones, as the rows
  // above went in without it.
  store->recordLimits("claude", "", windows, kNow);
  store->withDatabase([&](Connection& c) {
    const std::int64_t cutoff = (kNow - hours(24 * 90)).time_since_epoch().count();
    auto older = c.prepare("SELECT count(*) FROM limit_sample WHERE window = 'w0' AND at < ?1");
    older.bind(1, cutoff);
    ASSERT_TRUE(older.step());
    // Ten days at six samples an hour were 1440 rows, and one for each hour leaves 240.
    EXPECT_EQ(older.integer(0), 10 * 24) << "one an hour for the ten oldest days";
    auto recent = c.prepare("SELECT count(*) FROM limit_sample WHERE window = 'w0' AND at >= ?1");
    recent.bind(1, cutoff);
    ASSERT_TRUE(recent.step());
    // From the cutoff, itself included, to ten minutes before kNow there are 90 * 24 * 6 = 12,960
    // samples. The one just recorded makes 12,961.
    EXPECT_EQ(recent.integer(0), 90 * 24 * 6 + 1) << "every sample of the last ninety days";
  });
  const Json view = history::historyView(*store, kToday, 90, kNow.time_since_epoch().count());
  EXPECT_EQ(view["days"].size(), 90u);
  EXPECT_EQ(view["days"].back()["date"], "2026-06-15");
  // Twenty windows are stored but the view gives sixteen, so its size does not follow the number
  // of windows.
  ASSERT_EQ(view["limits"].size(), 16u);
  for (const auto& w : view["limits"]) EXPECT_LE(w["points"].size(), 168u);
  // Cutting the points down must keep the newest sample, the one recorded at kNow.
  EXPECT_EQ(view["limits"][0]["points"].back()["at"], "2026-06-15T12:00:00Z");
  // The bound is on the text as sent, half a MiB for a view built over 288,000 inserted samples.
  EXPECT_LT(dumpCompact(view).size(), 512u * 1024);
}

}  // namespace
}  // namespace meterly
