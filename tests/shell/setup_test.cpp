// The shell's set-up: the refresh loop and tray promotion start, and late log reads reach the snapshots.
#include "discovery/sources.hpp"
#include "logs/ledger.hpp"
#include "refresh.hpp"
#include "setup.hpp"
#include "shell_fixture.hpp"

namespace meterly::shell::test {
namespace {

using namespace std::chrono;

using ShellSetUp = ShellTest;

// The refresh and the tray promotion run beside the test, so it waits for a sign of each before it
// stops the shell. Exact counts are compared after the stop: a second refresh or a promotion retry
// made until then would show up in them.
TEST_F(ShellSetUp, RefreshesAtOnceAndPromotesTheTrayIcon) {
  Settings s;
  s.enabled = {"codex"};
  AppState& app = start(s);
  startShell(app);
  ASSERT_TRUE(host_.waitForEvents("snapshots-updated", 1));
  ASSERT_TRUE(eventually([&] { return !integration_.promotionsSoFar().empty(); }));
  stopShell(app);
  EXPECT_EQ(callsOf("codex"), 1);
  EXPECT_EQ(integration_.promotions, std::vector<bool>{true}) << "found at the first try: no more retries";
}

TEST_F(ShellSetUp, LateLogReadsReplaceTheTokens) {
  Settings s;
  s.enabled = {"claude"};
  tmp_.write("home/.claude/.credentials.json", "{}");
  // The runtime's ledger counts by the test's clock.
  const std::string now = formatRfc3339(clock_.utcNow());
  // One usage entry stamped with the fixture clock's own time, so that it falls within the last 30
  // days by that clock. Its 4 output tokens are the number looked for further down.
  tmp_.write("home/.claude/projects/p/s.jsonl",
             R"({"type":"assistant","timestamp":")" + now + R"(","requestId":"r","message":{"id":"m",)"
             R"("model":"claude-sonnet-4-20250514","usage":{"input_tokens":10,"output_tokens":4}}})"
             "\n");
  AppState& app = start(s);
  startShell(app);
  ASSERT_TRUE(host_.waitForEvents("snapshots-updated", 1));
  {
    // The block ends before the log read starts, because the guard keeps the snapshots locked and
    // the late tokens have to be written into them. The flag is raised by hand so that finding it
    // false later proves the late read cleared it.
    const auto stored = app.snapshots.lock();
    ASSERT_EQ(stored->size(), 1u);
    EXPECT_FALSE(stored->at(0).tokens.has_value()) << "the scripted adapter reads no logs";
    stored->at(0).readingLogs = true;
  }
  const auto sources = resolveSources(system_, s.sources, *ProviderRegistry::find("claude"));
  auto read = runtime_->ledgerFor("claude")->startLogRead(sources);
  ASSERT_TRUE(read.has_value());
  read->wait();
  // The host's count runs on from the start: event 1 came from the refresh, event 2 carries the
  // tokens.
  ASSERT_TRUE(host_.waitForEvents("snapshots-updated", 2));
  const Snapshot claude = app.snapshotsCopy()[0];
  ASSERT_TRUE(claude.tokens.has_value());
  EXPECT_EQ(claude.tokens->last30Days.outputTokens, 4u);
  EXPECT_FALSE(claude.readingLogs);
  EXPECT_EQ(host_.eventsNamed("snapshots-updated").back().payload[0]["tokens"]["last30Days"]["outputTokens"], 4);

  // The same summary again changes nothing and announces nothing.
  host_.clearEvents();
  takeLatestTokens(app);
  EXPECT_TRUE(host_.events().empty());
  stopShell(app);
}

}  // namespace
}  // namespace meterly::shell::test
