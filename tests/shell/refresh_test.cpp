// The refresh engine: the gate, the debounce, the favourites order, the stale rule, the busy animation and
// the activity follow-up, over scripted adapters and a clock the test moves.
#include <future>

#include "commands.hpp"
#include "refresh.hpp"
#include "render/tray_icon.hpp"
#include "setup.hpp"
#include "shell_fixture.hpp"
#include "tray_summary.hpp"

namespace meterly::shell::test {
namespace {

using namespace std::chrono;

// Each adapter is called once per fetching refresh, so with these five the tests below count calls
// in steps of five: 5, 10, 15.
Settings allFive() {
  Settings s;
  s.enabled = {"claude", "codex", "antigravity", "grok", "kimi"};
  return s;
}

using Refresh = ShellTest;

// The order of the three events is fixed: busy on, busy off, then the list. A page that gets
// "snapshots-updated" has therefore already been told that the refresh is over. An empty list
// still goes out and still sets lastRefresh.
TEST_F(Refresh, NothingEnabledStillCompletesARefresh) {
  AppState& app = start(Settings{});
  EXPECT_TRUE(runRefresh(app).empty());
  const auto events = host_.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "refresh-state");
  EXPECT_EQ(events[0].payload, Json(true));
  EXPECT_EQ(events[1].name, "refresh-state");
  EXPECT_EQ(events[1].payload, Json(false));
  EXPECT_EQ(events[2].name, "snapshots-updated");
  EXPECT_EQ(events[2].payload, Json::array());
  EXPECT_TRUE(app.lastRefresh.copy().has_value());
  EXPECT_FALSE(app.refreshing.load());
}

// The held adapters keep the first refresh inside the gate, and waiting for a call to arrive makes
// sure it got there before the second starts. The clock stands still, so once the second gets
// through the gate it is 0 ms after the first and takes the stored list: 5 calls, not 10.
TEST_F(Refresh, TwoRefreshesTogetherFetchOnce) {
  AppState& app = start(allFive());
  holdAdapters(true);
  auto first = std::async(std::launch::async, [&] { return runRefresh(app); });
  ASSERT_TRUE(eventually([&] { return calls_.load() > 0; }));
  auto second = std::async(std::launch::async, [&] { return runRefresh(app); });
  // These 50 ms are real time, not the test's clock; a timeout here means the second refresh is
  // still blocked.
  EXPECT_EQ(second.wait_for(milliseconds(50)), std::future_status::timeout) << "the second waits at the gate";
  holdAdapters(false);
  const auto a = first.get();
  const auto b = second.get();
  EXPECT_EQ(a, b);
  EXPECT_EQ(calls_.load(), 5);
  EXPECT_EQ(host_.eventsNamed("refresh-state").size(), 2u) << "one true/false pair";
}

TEST_F(Refresh, DebounceIsTwoWholeSeconds) {
  AppState& app = start(allFive());
  runRefresh(app);
  // Drops the first refresh's events, so that the empty list checked below speaks for the
  // debounced call alone.
  host_.clearEvents();

  clock_.advance(milliseconds(1500));
  runRefresh(app);
  EXPECT_EQ(calls_.load(), 5) << "1.5 s later the stored list is returned";
  EXPECT_TRUE(host_.events().empty());

  // 1500 + 500 ms makes exactly 2000 ms since the first refresh, and the limit itself already
  // fetches. It also shows that the debounced call did not restart the count: measured from that
  // call only 500 ms would have passed.
  clock_.advance(milliseconds(500));
  runRefresh(app);
  EXPECT_EQ(calls_.load(), 10) << "2 s after the last one it fetches";
  EXPECT_EQ(host_.eventsNamed("snapshots-updated").size(), 1u);
}

// Favourites that are enabled lead in the order the user gave them, and the remaining services
// follow in registry order, whatever order the enabled list has. In the second case kimi is
// dropped, grok moves to the front, and claude and codex follow.
TEST_F(Refresh, FavouritesComeFirstInTheirOrder) {
  struct Case {
    std::vector<std::string> enabled, favourites, expected;
  };
  const Case cases[] = {
      {allFive().enabled, {"kimi", "claude"}, {"kimi", "claude", "codex", "antigravity", "grok"}},
      {{"claude", "codex", "grok"}, {"kimi", "grok"}, {"grok", "claude", "codex"}},  // kimi is not enabled
      {{"kimi", "codex"}, {}, {"codex", "kimi"}},                                    // registry order
  };
  for (const auto& c : cases) {
    Settings s;
    s.enabled = c.enabled;
    s.favourites = c.favourites;
    AppState& app = start(s);
    EXPECT_EQ(ids(runRefresh(app)), c.expected);
    EXPECT_EQ(ids(app.snapshotsCopy()), c.expected);
  }
}

TEST_F(Refresh, FailingServiceKeepsItsLastGoodLimits) {
  Settings s;
  s.enabled = {"claude", "codex", "kimi"};
  AppState& app = start(s);
  // Taken before the clock moves: a stale snapshot must go on showing the time of its last good
  // answer, not that of the failure.
  const UtcTime tenOClock = clock_.utcNow();
  script("claude", [&](const ProviderSpec& spec) {
    Snapshot x = newSnapshot(spec, clock_);
    x.plan = "Max";
    x.windows = {{"five_hour", "Sessão · 5h", 38, std::nullopt}, {"seven_day", "Semana", 71, std::nullopt}};
    return x;
  });
  // Kimi has a window in this first answer and none in the next, so there is something old that
  // could be carried over. Only an Error takes old limits; Unconfigured must not.
  script("kimi", [&](const ProviderSpec& spec) {
    Snapshot x = newSnapshot(spec, clock_);
    x.status = SnapshotStatus::Unconfigured;
    x.windows = {{"five_hour", "5h", 1, std::nullopt}};
    return x;
  });
  // The sentence is built when the adapter is called, so each refresh brings a different one and
  // the check on the message can tell the newest from an earlier one.
  const auto failing = [&](const ProviderSpec& spec) {
    Snapshot x = newSnapshot(spec, clock_);
    x.status = SnapshotStatus::Error;
    x.message = "Falhou às " + formatRfc3339(clock_.utcNow());
    return x;
  };
  script("codex", failing);  // never succeeds
  runRefresh(app);

  // Five minutes is also well past the two-second debounce, so the next refresh really asks the
  // adapters again.
  clock_.advance(minutes(5));
  script("claude", failing);
  script("kimi", [&](const ProviderSpec& spec) {
    Snapshot x = newSnapshot(spec, clock_);
    x.status = SnapshotStatus::Unconfigured;
    return x;
  });
  const auto list = runRefresh(app);
  ASSERT_EQ(ids(list), (std::vector<std::string>{"claude", "codex", "kimi"}));

  const Snapshot& claude = list[0];
  EXPECT_EQ(claude.status, SnapshotStatus::Stale);
  EXPECT_EQ(claude.windows.size(), 2u);
  EXPECT_EQ(claude.windows[1].usedPercent, 71);
  EXPECT_EQ(claude.updatedAt, tenOClock);
  EXPECT_EQ(claude.message, "Falhou às " + formatRfc3339(clock_.utcNow())) << "the new error sentence";
  EXPECT_EQ(claude.plan, "Max");

  // Codex has no earlier success to fall back on, so its error is shown as it is, without windows.
  EXPECT_EQ(list[1].status, SnapshotStatus::Error);
  EXPECT_TRUE(list[1].windows.empty());
  EXPECT_EQ(list[2].status, SnapshotStatus::Unconfigured) << "a service without a login is never made stale";
  EXPECT_TRUE(list[2].windows.empty());

  // Failing again keeps it stale with the same windows and time.
  clock_.advance(minutes(5));
  // The previous entry is now itself Stale, so the rule has to accept a stale snapshot as the
  // source too; otherwise the limits would vanish at the second failure in a row.
  const auto again = runRefresh(app);
  EXPECT_EQ(again[0].status, SnapshotStatus::Stale);
  EXPECT_EQ(again[0].updatedAt, tenOClock);
}

// Calls the rule directly. The old snapshot is from second 100 and the failed one from second 400,
// so the merged updatedAt shows which of the two it was taken from.
TEST(StaleRule, KeepsWhatTheFailureDidNotBring) {
  Snapshot old = newSnapshot(*ProviderRegistry::find("claude"), UtcTime(seconds(100)));
  old.plan = "Pro";
  old.windows = {{"five_hour", "5h", 50, std::nullopt}};
  old.tokens = TokenSummary{};
  old.tokens->priced = true;
  old.activity = ActivitySummary{5, 10, {}};

  Snapshot fresh = newSnapshot(*ProviderRegistry::find("claude"), UtcTime(seconds(400)));
  fresh.status = SnapshotStatus::Error;
  fresh.plan = "Max";
  fresh.readingLogs = true;
  const Snapshot merged = mergeStale(fresh, {old});
  EXPECT_EQ(merged.status, SnapshotStatus::Stale);
  EXPECT_EQ(merged.plan, "Max") << "the new plan wins when there is one";
  EXPECT_EQ(merged.tokens, old.tokens);
  EXPECT_EQ(merged.activity, old.activity);
  EXPECT_EQ(merged.updatedAt, old.updatedAt);
  // The flag comes from the new snapshot, unlike the tokens and the activity: it tells what is
  // going on now.
  EXPECT_TRUE(merged.readingLogs);

  // One window is enough to switch the rule off, even a different one from the window the old
  // snapshot had.
  fresh.windows = {{"seven_day", "Semana", 1, std::nullopt}};
  EXPECT_EQ(mergeStale(fresh, {old}).status, SnapshotStatus::Error) << "an error that brings windows stays an error";
}

TEST_F(Refresh, TokensOfALogReadThatEndsBeforeTheListIsStoredAreKept) {
  // The first refresh after start: the read of Claude's logs outlasts the adapter's wait, so the adapter
  // reports them as still being read, and the read ends before the refresh stores its list. The logs-read
  // hook then finds the previous (empty) list, so only the store step can take the totals.
  Settings s;
  s.enabled = {"claude"};
  tmp_.write("home/.claude/projects/p/a.jsonl",
             R"({"type":"assistant","timestamp":"2026-06-15T09:58:00Z","requestId":"r","message":{"id":"m",)"
             R"("model":"claude-sonnet-4-5","usage":{"input_tokens":10,"output_tokens":200}}})" "\n");
  AppState& app = start(s);
  // The hook has to be connected before the refresh, because the scripted adapter below ends the
  // log read, and so calls the hook, while that refresh is still running.
  connectLogsReadHook(app);
  script("claude", [&](const ProviderSpec& spec) {
    ProviderLedger& ledger = *runtime_->ledgerFor("claude");
    const auto read = ledger.startLogRead({Source{"Windows", "C:\\x\\.claude", *system_.profile / ".claude", std::nullopt}});
    if (read) read->wait();  // the read, and the hook it calls, have ended
    Snapshot out = newSnapshot(spec, clock_);
    out.readingLogs = true;  // what the adapter saw when it stopped waiting
    return out;
  });
  const auto list = runRefresh(app);
  ASSERT_EQ(list.size(), 1u);
  // The adapter said true, so the store step must both clear the flag and fill in the totals; the
  // 200 below is the output_tokens of the single log line.
  EXPECT_FALSE(list[0].readingLogs);
  ASSERT_TRUE(list[0].tokens.has_value());
  EXPECT_EQ(list[0].tokens->today.outputTokens, 200u);
  EXPECT_EQ(app.snapshotsCopy(), list) << "the stored list has them too";
}

TEST_F(Refresh, TrayBarsMoveWhileFetchingAndRestAfterwards) {
  AppState& app = start(allFive());
  holdAdapters(true);
  auto running = std::async(std::launch::async, [&] { return runRefresh(app); });
  // Let the animation draw a few frames while the adapters are held.
  ASSERT_TRUE(eventually([&] { return host_.images().size() >= 5; }));
  EXPECT_TRUE(app.refreshing.load());
  holdAdapters(false);
  running.get();  // the summary's icon is posted after the refresh ended: drawn still, whatever the animation does

  const RgbaImage still = renderTrayIcon(std::nullopt, 0, {1, 1, 1});
  const auto images = host_.images();
  bool moved = false;
  // One frame that differs from the still icon proves the movement; some frames may well look the
  // same as it.
  for (const auto& image : images) moved = moved || image.rgba != still.rgba;
  EXPECT_TRUE(moved) << "the bars moved during the fetch";
  EXPECT_EQ(images.back().rgba, still.rgba) << "the still icon is back at the end";
  EXPECT_EQ(host_.tooltips().back(),
            "Claude 10% sessão\nChatGPT 10% sessão\nAntigravity 10% sessão\nGrok 10% sessão\nKimi 10% sessão");
}

TEST_F(Refresh, ActivityIsAttachedAndFollowedUp) {
  Settings s;
  s.enabled = {"claude"};
  const std::string line = R"({"timestamp":"2026-06-15T09:58:00Z"})";
  tmp_.write("home/.claude/projects/p/a.jsonl", line + "\n");
  tmp_.write("home/.claude/.credentials.json", "{}");
  AppState& app = start(s);
  const auto list = runRefresh(app);
  ASSERT_TRUE(list[0].activity.has_value());
  EXPECT_EQ(list[0].activity->todayMinutes, 5u);

  // A snapshot whose scan was not ready is filled by a follow-up round, which announces the list. The
  // refresh's own follow-up task is stopped first: the rounds here are the test's.
  app.tasks.stopAll();
  {
    // Puts the stored snapshot back into the state of one whose scan was not ready.
    app.snapshots.lock()->at(0).activity.reset();
  }
  host_.clearEvents();
  // True means the round found a snapshot without activity; the second call returns false because
  // the first one filled it.
  EXPECT_TRUE(activityFollowUpRound(app));
  ASSERT_EQ(host_.eventsNamed("snapshots-updated").size(), 1u);
  EXPECT_EQ(host_.events()[0].payload[0]["activity"]["todayMinutes"], 5);
  EXPECT_FALSE(activityFollowUpRound(app)) << "nothing is missing any more";
}

TEST_F(Refresh, FollowUpGivesUpAfterTwelveRounds) {
  AppState& app = start(Settings{});
  {
    app.snapshots.lock()->push_back(newSnapshot(*ProviderRegistry::find("grok"), clock_));  // never scanned
  }
  // The default stop token can never ask for a stop, so the follow-up ends by its own limit: 12
  // sleeps of 10 seconds, two minutes in all. Grok's activity stays missing, so no list is
  // announced.
  activityFollowUp(app, {});
  const auto slept = sleeps();
  EXPECT_EQ(slept.size(), 12u);
  for (auto d : slept) EXPECT_EQ(d, seconds(10));
  EXPECT_TRUE(host_.events().empty());
}

TEST_F(Refresh, LoopRefreshesAtOnceThenEveryFiveMinutes) {
  std::atomic<int> sleeps{0};
  AppState& app = start(allFive(), [&](milliseconds d, std::stop_token stop) {
    if (d != seconds(300)) return !stop.stop_requested();  // the follow-ups and the tray animation
    // The sleep moves the test's clock by its own length; without this the next refresh would fall
    // within the debounce and fetch nothing.
    clock_.advance(d);
    // Returning false ends the loop. The first and second sleeps give true and are each followed
    // by a refresh, the third gives false: with the one at the start that makes 3 refreshes of 5
    // calls, 15.
    return ++sleeps < 3;
  });
  refreshLoop(app, {});
  EXPECT_EQ(calls_.load(), 15) << "three refreshes: at once and after each of two sleeps";
}

TEST_F(Refresh, ARefreshWithOldServicesDoesNotDebounceTheNewOnes) {
  Settings s;
  s.enabled = {"claude"};
  AppState& app = start(s);
  holdAdapters(true);
  auto old = std::async(std::launch::async, [&] { return runRefresh(app); });
  ASSERT_TRUE(eventually([&] { return calls_.load() > 0; }));

  // The clock does not move in this test, so the queued refresh runs 0 ms after the old one ended.
  // Going by time alone it would be debounced and return a list without kimi; the changed services
  // must make it fetch.
  Settings next = s;
  next.enabled = {"claude", "kimi"};
  // The save's refresh queues behind the running one, which ends after the save; it must still fetch Kimi.
  ASSERT_TRUE(std::holds_alternative<Json>(saveSettingsCommand(app, Json{{"settings", settingsToJson(next)}})));
  holdAdapters(false);
  old.get();
  app.tasks.stopAll();  // waits for the queued refresh
  EXPECT_EQ(callsOf("kimi"), 1);
  EXPECT_EQ(ids(app.snapshotsCopy()), (std::vector<std::string>{"claude", "kimi"}));
}

TEST_F(Refresh, CrossingNinetyNotifiesOnceAndOnlyWithTheSettingOn) {
  // The adapter below captures these by reference and reads them at each call, so the test changes
  // the next answer just by assigning to them.
  std::atomic<double> used{80};
  UtcTime reset{};
  script("claude", [&](const ProviderSpec& spec) {
    Snapshot x = newSnapshot(spec, clock_);
    x.windows = {{"five_hour", "Sessão · 5h", used.load(), reset}};
    return x;
  });
  using Shown = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    bool notify;
    Shown expected;
  };
  const Case cases[] = {
      {true, {{"Claude", "91% da sessão de 5h usado, reseta em 1h 12m"}}},
      {false, {}},
  };
  for (const auto& c : cases) {
    Settings s;
    s.enabled = {"claude"};
    s.notify = c.notify;
    AppState& app = start(s);
    // The host keeps the notifications of earlier cases, so shown() skips those that were there
    // when this case began.
    const std::size_t before = host_.notifications().size();
    const auto shown = [&] {
      const Shown all = host_.notifications();
      return Shown(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    };
    used = 80;
    // The reset time stays fixed while the clock moves: 1h 17m now is 1h 12m after the five
    // minutes below, which is the time left that the expected sentence names.
    reset = clock_.utcNow() + 1h + 17min;
    runRefresh(app);
    EXPECT_EQ(shown(), Shown{}) << "the first answer only fills the memory";

    // From 80 to 91 passes ninety between two answers. The third refresh also reads 91, so nothing
    // is crossed and the list of notifications stays as it was.
    used = 91;
    clock_.advance(minutes(5));
    runRefresh(app);
    EXPECT_EQ(shown(), c.expected) << c.notify;

    clock_.advance(minutes(5));
    runRefresh(app);
    EXPECT_EQ(shown(), c.expected) << c.notify << ": the same answers again bring nothing more";
  }
}

}  // namespace
}  // namespace meterly::shell::test
