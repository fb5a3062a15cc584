// The tray's alert level and tooltip, and the order of the tray images the summary and the busy animation post.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <thread>

#include "render/tray_icon.hpp"
#include "shell_fixture.hpp"
#include "tray_summary.hpp"

namespace meterly::shell {
namespace {

// Checks the alert level and tooltip that summarizeTray works out from snapshots and settings,
// then the tray images posted while the busy animation and the summary overlap. The summary tests
// compare hand-built snapshots with literal texts. The image test runs the real animation on its
// own thread, but QueuedHost holds back posted UI work until runPosted and Steps holds back each
// sleep until a permit is given, so a list of steps fixes the interleaving. The animation has to
// reach its first sleep before the first step is taken.
Snapshot snap(std::string_view id, SnapshotStatus status, std::vector<UsageWindow> windows) {
  // The id has to be a registered provider, since what find returns is dereferenced to make the
  // snapshot.
  Snapshot s = newSnapshot(*ProviderRegistry::find(id), UtcTime{});
  s.status = status;
  s.windows = std::move(windows);
  return s;
}

// The label matters only for the alert line, which shows it in lower case. The service lines take
// their word from the window's id, so a seven_day window with the default label still reads
// "semana".
UsageWindow win(std::string_view id, double percent, std::string label = "Janela") {
  return {std::string(id), std::move(label), percent, std::nullopt};
}

// A half goes to the even neighbour: 38.5 gives 38 but 39.5 gives 40. A small negative value
// prints "0" without a sign, and 250 is not capped at 100.
TEST(TraySummary, HalvesRoundToEven) {
  const std::pair<double, const char*> cases[] = {{38.4, "38"}, {38.5, "38"}, {38.6, "39"}, {39.5, "40"},
                                                  {69.6, "70"}, {0.5, "0"},   {-0.4, "0"},  {250, "250"}};
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(roundedPercent(value), text) << value;
  }
}

// Pins the levels from both sides: 69.6 gives 0, 72 gives 1, 90 and 95 give 2. The expected
// tooltips also fix the order of lines: the alert first, when there is one, then the services.
TEST(TraySummary, LevelsAndTooltips) {
  struct Case {
    const char* what;
    std::vector<Snapshot> snapshots;
    std::vector<std::string> enabled, favourites;
    // With this off the level is 0 even at 100%, and the tooltip loses its alert line but keeps
    // the service lines.
    bool alert;
    unsigned level;
    std::string tooltip;
  };
  using S = SnapshotStatus;
  const std::vector<std::string> all = {"claude", "codex", "antigravity", "grok", "kimi"};
  // In the favourites case only codex counts, so its 72% sets level 1 although Claude stands at
  // 95%; both services are still listed. In the tie case three windows stand at 90 and the last
  // one, "ÉPOCA" of codex, gives the alert line.
  const Case cases[] = {
      {"no snapshots", {}, all, {}, true, 0, "Meterly"},
      {"favourites decide the hottest window",
       {snap("claude", S::Ok, {win("five_hour", 95, "Sessão")}), snap("codex", S::Ok, {win("seven_day", 72, "Semana")})},
       {"claude", "codex"},
       {"codex"},
       true,
       1,
       "Alerta: ChatGPT · semana 72%\nClaude 95% sessão\nChatGPT 72% semana"},
      {"a favourite that is not enabled leaves every service counting",
       {snap("claude", S::Ok, {win("five_hour", 95, "Sessão")}), snap("codex", S::Ok, {win("seven_day", 72)})},
       {"claude", "codex"},
       {"kimi"},
       true,
       2,
       "Alerta: Claude · sessão 95%\nClaude 95% sessão\nChatGPT 72% semana"},
      {"alert off", {snap("claude", S::Ok, {win("five_hour", 100)})}, all, {}, false, 0, "Claude 100% sessão"},
      {"errors and missing logins count for nothing",
       {snap("claude", S::Error, {win("five_hour", 99)}), snap("kimi", S::Unconfigured, {win("five_hour", 99)})},
       all,
       {},
       true,
       0,
       "Meterly"},
      {"a weekly window alone", {snap("grok", S::Ok, {win("seven_day", 36)})}, all, {}, true, 0, "Grok 36% semana"},
      {"the level uses the unrounded value", {snap("claude", S::Stale, {win("five_hour", 69.6)})}, all, {}, true, 0,
       "Claude 70% sessão"},
      {"other windows neither alert nor show",
       {snap("claude", S::Ok, {win("seven_day_opus", 99), win("seven_day", 10), win("five_hour", 5)})},
       all,
       {},
       true,
       0,
       "Claude 5% sessão · 10% semana"},
      {"the first window of an id shows; on a tie the later window alerts",
       {snap("claude", S::Ok, {win("five_hour", 90, "Primeira"), win("five_hour", 90, "Segunda")}),
        snap("codex", S::Ok, {win("five_hour", 90, "ÉPOCA")})},
       all,
       {},
       true,
       2,
       "Alerta: ChatGPT · época 90%\nClaude 90% sessão\nChatGPT 90% sessão"},
  };
  for (const auto& c : cases) {
    Settings settings;
    settings.enabled = c.enabled;
    settings.favourites = c.favourites;
    settings.alert = c.alert;
    const TraySummary summary = summarizeTray(c.snapshots, settings);
    EXPECT_EQ(summary.level, c.level) << c.what;
    EXPECT_EQ(summary.tooltip, c.tooltip) << c.what;
  }
}

// Were NaN skipped or ranked lowest, the weekly 95 would be the hottest window and the level would
// be 2.
TEST(TraySummary, NanIsTheHottestInTheTotalOrder) {
  Settings settings;
  settings.enabled = {"claude"};
  const auto summary = summarizeTray({snap("claude", SnapshotStatus::Ok, {win("five_hour", std::nan(""), "Sessão"),
                                                                          win("seven_day", 95, "Semana")})},
                                     settings);
  EXPECT_EQ(summary.level, 0u) << "NaN is greater than 95 in the total order, and below every threshold";
}

TEST(TraySummary, LongTooltipsAreCutAt127Characters) {
  std::vector<Snapshot> list;
  for (const char* id : {"claude", "codex", "antigravity", "grok", "kimi"}) {
    // 12.5 rounds to 12 and 99.5 to 100, so Claude's line alone takes 31 characters and the five
    // lines together exceed the limit.
    list.push_back(snap(id, SnapshotStatus::Ok, {win("five_hour", 12.5), win("seven_day", 99.5, "Semana")}));
  }
  Settings settings;
  // Without an alert line the uncut tooltip is one line per service, which is what the count of
  // four line breaks below relies on.
  settings.alert = false;
  const std::string tooltip = summarizeTray(list, settings).tooltip;
  // Count scalar values: "·" and "ã" are two bytes each.
  std::size_t scalars = 0;
  // A UTF-8 continuation byte has 10 as its top two bits, so the mask leaves 0x80 and it is not
  // counted. The three bytes of "…" therefore add one.
  for (unsigned char ch : tooltip) scalars += (ch & 0xC0) != 0x80;
  EXPECT_EQ(scalars, 127u);
  EXPECT_TRUE(tooltip.ends_with("…"));

  // A host without Windows' limit (the Linux panels) gets every line whole.
  const std::string whole = summarizeTray(list, settings, Host::kNoTooltipLimit).tooltip;
  EXPECT_FALSE(whole.ends_with("…"));
  EXPECT_EQ(std::count(whole.begin(), whole.end(), '\n'), 4) << whole;
  EXPECT_TRUE(whole.ends_with("Kimi 12% sessão · 100% semana")) << whole;

  // A text of exactly the limit stays whole. One over it keeps limit minus one characters and gets
  // the ellipsis, so five "ã" cut to 4 become three and "…".
  EXPECT_EQ(cutToScalars("ãããã", 4), "ãããã");
  EXPECT_EQ(cutToScalars("ããããã", 4), "ããã…");
  EXPECT_EQ(cutToScalars("", 4), "");
}

// A host whose UI thread runs only when the test says so, as a busy desktop's would: work is queued in order.
class QueuedHost final : public Host, public UiHost {
 public:
  // Called from the animation's thread as well as the test's, hence the lock. Nothing runs here,
  // even when the caller is the thread that later calls runPosted.
  void runOnUiThread(UiWork work) override {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  // Runs what has been posted so far, in order, on the calling thread.
  void runPosted() {
    std::deque<UiWork> work;
    {
      std::lock_guard lock(mutex_);
      // The queue is emptied under the lock but run after it is released: work that posts more
      // work would otherwise lock the same mutex twice. What it posts waits for the next call.
      work.swap(queue_);
    }
    for (auto& w : work) w(*this);
  }
  void emit(const std::string&, const Json&) override {}
  bool hasTrayIcon() const override { return true; }
  void setTrayImage(const RgbaImage& image) override { images.push_back(image); }
  void setTrayTooltip(const std::string&) override {}
  // The same scale as the one the expected image is rendered with; another value here would make
  // the pixels differ.
  std::optional<double> primaryMonitorScale() const override { return 1.0; }
  std::vector<MonitorArea> monitors() const override { return {}; }
  std::optional<ScreenRect> popoverRect() const override { return std::nullopt; }
  bool popoverVisible() const override { return false; }
  void setPopoverRect(const ScreenRect&) override {}
  void resizePopoverLogical(double, double) override {}
  void showPopover() override {}
  void hidePopover() override {}
  void setPopoverTheme(const std::optional<std::string>&) override {}
  void exit(int) override {}

  std::vector<RgbaImage> images;  // touched on the test's thread only, by runPosted

 private:
  std::mutex mutex_;
  std::deque<UiWork> queue_;
};

// The busy animation's sleep, turned into steps the test takes: each sleep waits for one permit.
class Steps {
 public:
  // The returned function keeps a pointer to this object, so Steps must outlive the animation. It
  // ignores the requested duration and counts the sleep before waiting, which is how step and
  // waitForFirstSleep learn that a turn is over.
  SleepFn sleep() {
    return [this](std::chrono::milliseconds, std::stop_token stop) {
      std::unique_lock lock(mutex_);
      ++sleeps_;
      changed_.notify_all();
      // The wait gives false only when a stop is requested while no permit is left.
      if (!changed_.wait(lock, stop, [this] { return permits_ > 0; })) return false;
      --permits_;
      return true;
    };
  }
  // Called once the animation has returned. No further sleep will come then, and without this flag
  // the step that ended it would wait out its 30 seconds.
  void ended() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }
  // Lets the animation take one turn of its loop and waits until it sleeps again or has ended.
  bool step() {
    std::unique_lock lock(mutex_);
    // Read before the permit is given, under the same lock, so the next sleep cannot be missed.
    // With one sleep counted, the permit lets the animation take its turn, the count becomes 2 and
    // the wait ends.
    const int before = sleeps_;
    ++permits_;
    changed_.notify_all();
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return sleeps_ > before || ended_; });
  }
  // Without this wait a first step could take the animation's arrival at its first sleep for a
  // finished turn.
  bool waitForFirstSleep() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return sleeps_ > 0; });
  }
  bool hasEnded() {
    std::lock_guard lock(mutex_);
    return ended_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  int sleeps_ = 0;
  int permits_ = 0;
  bool ended_ = false;
};

class TrayImages : public test::ShellTest {};

TEST_F(TrayImages, TheLastImageIsTheCurrentLevelAtRestWhateverOrderTheyArePostedIn) {
  // One step of the interleaving: the animation takes a turn, the refresh ends, the summary is posted (it
  // raises the level from 0 to 2), or the UI thread runs what is queued.
  enum Step { kTick, kRefreshEnds, kSummary, kUi };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  // Each list has a kTick after kRefreshEnds, because the animation needs one more turn to notice
  // the end of the refresh and return.
  const Case cases[] = {
      {"the animation's last frame is posted after the summary's icon", {kRefreshEnds, kSummary, kTick, kUi}},
      {"the animation's last frame is posted before the summary's icon", {kRefreshEnds, kTick, kSummary, kUi}},
      {"a frame decided before the summary is still queued", {kSummary, kTick, kRefreshEnds, kTick, kUi}},
      {"a frame queued during the refresh runs after it ended", {kTick, kRefreshEnds, kSummary, kUi, kTick, kUi}},
      {"the UI thread keeps up", {kTick, kUi, kSummary, kUi, kTick, kUi, kRefreshEnds, kTick, kUi}},
  };
  Snapshot hot = newSnapshot(*ProviderRegistry::find("claude"), UtcTime{});
  hot.windows.push_back({"five_hour", "Sessão · 5h", 95, std::nullopt});
  Settings settings;
  settings.enabled = {"claude"};
  const RgbaImage expected = renderTrayIcon(1.0, 2, {1, 1, 1});
  for (const Case& c : cases) {
    QueuedHost host;
    Steps steps;
    AppState app(host, ShellDeps{runtime_, steps.sleep(), {}, std::chrono::seconds(4), store_, integration_}, settings);
    // Set before the thread starts, so that the animation's first look finds a refresh under way.
    app.refreshing.exchange(true);
    // Declared last, so it is destroyed first: when an assertion leaves the loop body early, its
    // stop request wakes the sleep and it is joined before app, steps and host go away.
    std::jthread animation([&](std::stop_token stop) {
      trayBusyAnimation(app, stop);
      steps.ended();
    });
    ASSERT_TRUE(steps.waitForFirstSleep()) << c.what;
    for (const Step step : c.steps) {
      switch (step) {
        case kTick: ASSERT_TRUE(steps.step()) << c.what; break;
        case kRefreshEnds: app.refreshing.exchange(false); break;
        case kSummary: updateTray(app, {hot}); break;
        case kUi: host.runPosted(); break;
      }
    }
    // Checked before the join, which requests no stop and would wait forever for an animation
    // still asleep.
    ASSERT_TRUE(steps.hasEnded()) << c.what << ": the animation ends after the refresh";
    animation.join();
    host.runPosted();
    ASSERT_FALSE(host.images.empty()) << c.what;
    // Only the last image is compared, pixel by pixel; the frames before it may differ from case
    // to case.
    EXPECT_EQ(host.images.back().rgba, expected.rgba) << c.what << ": the critical level at rest";
    EXPECT_EQ(app.alertLevelNow(), 2u) << c.what;
  }
}

}  // namespace
}  // namespace meterly::shell
