// The taskbar widget task: which favourite is on screen and when, hiding and showing the widget, and which
// frames reach the host, over the recording host, the real renderer with the DejaVu fonts folder and a clock
// the test moves pass by pass.
#include <algorithm>
#include <functional>

#include "render/widget.hpp"
#include "setup.hpp"
#include "shell_fixture.hpp"
#include "support/font_folder.hpp"
#include "util/text.hpp"
#include "widget_task.hpp"

namespace meterly::shell::test {
namespace {

using namespace std::chrono;

// Height and scale: `still` hands these same two values to the renderer, so an expected frame
// matches what the task draws for this panel.
constexpr PanelMetrics kPanel{32, 1.0f};
// The order matters: `everyService` hands out percentages along it, and the rotation test relies
// on "claude" being at index 0.
const std::vector<std::string> kAllServices = {"claude", "codex", "antigravity", "grok", "kimi"};

class WidgetTaskTest : public ShellTest {
 protected:
  WidgetTaskTest() {
    // Without readable DejaVu files the variable stays unset and no folder is forced on the
    // renderer.
    if (fonts_.ready()) system_.environment["METERLY_FONTS_DIR"] = pathToUtf8(fonts_.path());
    host_.setPanel(kPanel);
  }

  Settings favouring(std::vector<std::string> favourites, std::uint32_t rotateSecs = 8) {
    Settings s;
    s.enabled = kAllServices;
    s.favourites = std::move(favourites);
    s.rotateSecs = rotateSecs;
    return s;
  }

  // A service with its five-hour window at `percent`; with `second`, also a seven-day window, so the
  // widget rolls to a second line.
  Snapshot usage(const std::string& id, double percent, SnapshotStatus status = SnapshotStatus::Ok,
                 bool second = false) {
    Snapshot s = newSnapshot(*ProviderRegistry::find(id), clock_);
    s.status = status;
    if (second) {
      const UtcTime now = clock_.utcNow();
      s.windows.push_back({"five_hour", "Sessão · 5h", percent, now + hours(2) + minutes(7) + seconds(30)});
      s.windows.push_back({"seven_day", "Semana", 40, now + days(3) + hours(4) + minutes(30)});
    } else {
      s.windows.push_back({"five_hour", "Sessão · 5h", percent, std::nullopt});
    }
    return s;
  }
  std::vector<Snapshot> everyService() {
    std::vector<Snapshot> list;
    double percent = 10;
    for (const std::string& id : kAllServices) list.push_back(usage(id, percent += 5));
    return list;
  }
  // As the shell changes them: the state rings the widget task awake.
  void replaceSnapshot(Snapshot fresh) {
    {
      const auto stored = app_->snapshots.lock();
      for (Snapshot& s : *stored) {
        if (s.id == fresh.id) s = fresh;
      }
    }
    app_->dataChanged();
  }
  void setSettings(const Settings& settings) {
    app_->settings.lock()->settings = settings;
    app_->dataChanged();
  }

  // A fresh state and task on the usual panel; the counts and the time line start again.
  WidgetTask& begin(Settings settings, std::vector<Snapshot> snapshots) {
    // The host outlives each case of a test, so whatever the previous case changed on it is put
    // back here. A test that wants another panel or animation setting must therefore make the
    // change after `begin`.
    host_.setPanel(kPanel);
    host_.setLightPanel(false);
    host_.setSystemAnimations(true);
    start(std::move(settings)).snapshots.set(std::move(snapshots));
    // The task is tied to the state that `start` has just made, so it has to be built after that
    // call and anew for each state.
    task_.emplace(*app_);
    elapsed_ = milliseconds(0);
    shown_.clear();
    presents_.clear();
    // The host's counters are not reset between cases; `presented` and `destroyed` subtract these
    // starting values instead.
    presentsBefore_ = host_.widgetPresents();
    destroysBefore_ = host_.widgetDestroys();
    return *task_;
  }
  int presented() const { return host_.widgetPresents() - presentsBefore_; }
  int destroyed() const { return host_.widgetDestroys() - destroysBefore_; }

  // Runs a pass every `tick` for `span` of the test's clock, noting (as time since `begin`) each item that
  // comes on screen and each frame presented.
  void drive(milliseconds span, milliseconds tick = kWidgetTick) {
    for (const milliseconds end = elapsed_ + span; elapsed_ < end; elapsed_ += tick, clock_.advance(tick)) {
      const int before = host_.widgetPresents();
      const std::optional<std::string> was = shownId();
      task_->step(clock_.monotonicNow(), clock_.utcNow());
      if (host_.widgetPresents() != before) presents_.push_back(elapsed_);
      if (shownId() && shownId() != was) shown_.emplace_back(elapsed_, *shownId());
    }
  }
  // Runs passes as the task's own loop does, each when the last said the next is due (at least 1 ms on),
  // for `span`: the images presented, in order, and the number of passes.
  std::pair<std::vector<std::vector<std::uint8_t>>, int> driveAsTheTaskSleeps(milliseconds span) {
    std::vector<std::vector<std::uint8_t>> images;
    int passes = 0;
    for (const milliseconds end = elapsed_ + span; elapsed_ < end;) {
      const int before = host_.widgetPresents();
      const MonotonicTime due = task_->step(clock_.monotonicNow(), clock_.utcNow());
      ++passes;
      if (host_.widgetPresents() != before) images.push_back(host_.lastWidget().bgra);
      const auto wait = std::clamp(std::chrono::ceil<milliseconds>(due - clock_.monotonicNow()), milliseconds(1),
                                   kWidgetReadEvery);
      elapsed_ += wait;
      clock_.advance(wait);
    }
    return {images, passes};
  }
  // The images presented passing every kWidgetTick for `span`, in order.
  std::vector<std::vector<std::uint8_t>> driveTicking(milliseconds span) {
    std::vector<std::vector<std::uint8_t>> images;
    for (const milliseconds end = elapsed_ + span; elapsed_ < end; elapsed_ += kWidgetTick, clock_.advance(kWidgetTick)) {
      const int before = host_.widgetPresents();
      task_->step(clock_.monotonicNow(), clock_.utcNow());
      if (host_.widgetPresents() != before) images.push_back(host_.lastWidget().bgra);
    }
    return images;
  }
  static std::vector<std::vector<std::uint8_t>> distinct(std::vector<std::vector<std::uint8_t>> images) {
    images.erase(std::unique(images.begin(), images.end()), images.end());
    return images;
  }

  // Runs passes until the item on screen changes (for at most a minute).
  void driveUntilAChange() {
    const std::size_t changes = shown_.size();
    for (int i = 0; i < 2000 && shown_.size() == changes; ++i) drive(kWidgetTick);
  }
  std::optional<std::string> shownId() const {
    return task_->current() ? std::optional(task_->current()->id) : std::nullopt;
  }
  int presentsFrom(milliseconds from, milliseconds span) const {
    return static_cast<int>(std::count_if(presents_.begin(), presents_.end(),
                                          [&](milliseconds at) { return at >= from && at < from + span; }));
  }

  // The frame of an item still (nothing moving), at the given panel and width.
  WidgetImage still(const std::string& id, PanelMetrics panel, bool light, std::uint32_t width) {
    // Giving the same id as favourite and as enabled yields its item whatever the test's settings
    // say. `at` throws if no item comes back. The numbers are those stored now, so call this after
    // the data has been replaced.
    const WidgetItem item = buildWidgetItems({id}, {id}, app_->snapshotsCopy()).at(0);
    return renderWidget(item, panel.height, panel.scale, light, width, clock_.utcNow(), WidgetAnim{},
                        widgetFonts(runtime_->fonts()));
  }
  static bool sameImage(const WidgetImage& a, const WidgetImage& b) {
    return a.width == b.width && a.height == b.height && a.bgra == b.bgra;
  }

  ::meterly::test::FontFolder fonts_;
  // Empty until `begin`; `drive` and `shownId` use it without a check, so `begin` has to come
  // first.
  std::optional<WidgetTask> task_;
  milliseconds elapsed_{0};
  std::vector<std::pair<milliseconds, std::string>> shown_;
  std::vector<milliseconds> presents_;
  int presentsBefore_ = 0;
  int destroysBefore_ = 0;
};

using Shown = std::vector<std::pair<milliseconds, std::string>>;

TEST_F(WidgetTaskTest, FavouritesRotateInOrderFromTheSecond) {
  struct Case {
    const char* name;
    std::vector<std::string> favourites;
    std::vector<std::string> enabled;
    std::uint32_t rotateSecs;
    seconds span;
    Shown shown;
  };
  const Case cases[] = {
      {"a rotation under 3 s is held to 3 s", {"claude", "codex"}, kAllServices, 1, seconds(10),
       {{0ms, "codex"}, {3000ms, "claude"}, {6000ms, "codex"}, {9000ms, "claude"}}},
      {"every 8 s", {"claude", "codex"}, kAllServices, 8, seconds(20),
       {{0ms, "codex"}, {8000ms, "claude"}, {16000ms, "codex"}}},
      {"three in favourites order", {"claude", "codex", "kimi"}, kAllServices, 8, seconds(20),
       {{0ms, "codex"}, {8000ms, "kimi"}, {16000ms, "claude"}}},
      {"one favourite never rotates", {"claude"}, kAllServices, 1, seconds(20), {{0ms, "claude"}}},
      {"a favourite not enabled is never shown", {"claude", "codex", "kimi"}, {"claude", "kimi"}, 3, seconds(10),
       {{0ms, "kimi"}, {3000ms, "claude"}, {6000ms, "kimi"}, {9000ms, "claude"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings = favouring(c.favourites, c.rotateSecs);
    settings.enabled = c.enabled;
    std::vector<Snapshot> snapshots = everyService();
    snapshots[0] = usage("claude", 50, SnapshotStatus::Ok, true);  // the widest: it has a second line
    begin(settings, snapshots);
    drive(c.span, milliseconds(100));
    EXPECT_EQ(shown_, c.shown);

    // Every favourite is drawn as wide as the widest of them.
    std::uint32_t widest = 0;
    for (const std::string& id : c.favourites) {
      if (std::find(c.enabled.begin(), c.enabled.end(), id) == c.enabled.end()) continue;
      widest = std::max(widest, still(id, kPanel, false, 0).width);
    }
    EXPECT_EQ(host_.lastWidget().width, widest);
    EXPECT_EQ(host_.lastWidget().height, kPanel.height);
  }
}

TEST_F(WidgetTaskTest, AFavouriteWhoseNumbersChangeIsShownAtOnceAfterFourSeconds) {
  struct Change {
    milliseconds at;
    std::string id;
    double percent;
    SnapshotStatus status = SnapshotStatus::Ok;
    bool noWindows = false;
  };
  struct Case {
    const char* name;
    // In order of time, since the test only moves forward. Changes with the same `at` are applied
    // with no pass between them, so the task finds them in one read.
    std::vector<Change> changes;
    Shown shown;
  };
  // Claude, Codex and Kimi at 15, 20 and 35 %; Codex comes on first and the rotation waits 30 s.
  const Case cases[] = {
      {"4 s after the last change", {{4000ms, "claude", 60}}, {{0ms, "codex"}, {4000ms, "claude"}}},
      {"under 4 s: not shown, and not held over for later", {{3500ms, "claude", 60}}, {{0ms, "codex"}}},
      {"losing its data is a change", {{5000ms, "claude", 15, SnapshotStatus::Error, true}},
       {{0ms, "codex"}, {5000ms, "claude"}}},
      {"stale with the same numbers is none", {{5000ms, "claude", 15, SnapshotStatus::Stale}}, {{0ms, "codex"}}},
      {"the one on screen stays", {{5000ms, "codex", 60}}, {{0ms, "codex"}}},
      {"only the first changed favourite counts", {{5000ms, "codex", 60}, {5000ms, "kimi", 60}}, {{0ms, "codex"}}},
      {"the next jump waits 4 s after the last",
       {{4000ms, "claude", 60}, {6000ms, "kimi", 60}, {8000ms, "kimi", 70}},
       {{0ms, "codex"}, {4000ms, "claude"}, {8000ms, "kimi"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    begin(favouring({"claude", "codex", "kimi"}, 30), everyService());
    // In the last case "claude" comes on at 4 s. The change to "kimi" at 6 s is only 2 s later and
    // is dropped, so it takes another change, at 8 s, to bring "kimi" on.
    for (const Change& change : c.changes) {
      // Stops short of the pass at `at`, so that pass is the first to see the new numbers: a
      // change at 4000 ms can be shown at 4000 ms. The times used are multiples of the 500 ms
      // between reads.
      if (elapsed_ < change.at) drive(change.at - elapsed_, milliseconds(100));
      Snapshot fresh = usage(change.id, change.percent, change.status);
      if (change.noWindows) fresh.windows.clear();
      replaceSnapshot(fresh);
    }
    // Ends every case at 12 s, well before the 30 s rotation, so any item after the first can only
    // come from a change of numbers.
    drive(milliseconds(12000) - elapsed_, milliseconds(100));
    EXPECT_EQ(shown_, c.shown);
  }
}

TEST_F(WidgetTaskTest, TheWidgetIsRemovedWhenItHasNothingToShowAndComesBack) {
  struct Case {
    const char* name;
    std::function<void(Settings&, RecordingHost&)> hide;
  };
  const Case cases[] = {
      {"the widget turned off", [](Settings& s, RecordingHost&) { s.widget = false; }},
      {"no favourites", [](Settings& s, RecordingHost&) { s.favourites.clear(); }},
      {"no favourite enabled", [](Settings& s, RecordingHost&) { s.enabled = {"grok"}; }},
      {"no place on the panel", [](Settings&, RecordingHost& host) { host.setPanel(std::nullopt); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Settings shown = favouring({"claude"});
    Settings hidden = shown;

    // Hidden from the start: nothing presented, nothing to remove.
    begin(shown, everyService());
    c.hide(hidden, host_);
    setSettings(hidden);
    drive(seconds(5));
    EXPECT_EQ(presented(), 0);
    EXPECT_EQ(destroyed(), 0);

    // Shown, then hidden: removed once, and no frame after that.
    host_.setPanel(kPanel);
    setSettings(shown);
    drive(seconds(2));
    EXPECT_EQ(shownId(), "claude");
    const int firstFrames = presented();
    EXPECT_GT(firstFrames, 0);
    c.hide(hidden, host_);
    setSettings(hidden);
    drive(seconds(1));
    EXPECT_EQ(destroyed(), 1);
    EXPECT_FALSE(shownId());
    const int beforeGone = presented();
    drive(seconds(10));
    EXPECT_EQ(presented(), beforeGone);
    EXPECT_EQ(destroyed(), 1);

    // Back on: presented again at the next read.
    host_.setPanel(kPanel);
    setSettings(shown);
    drive(milliseconds(500));
    EXPECT_GT(presented(), beforeGone);
    EXPECT_EQ(shownId(), "claude");
    EXPECT_EQ(destroyed(), 1);
  }
}

TEST_F(WidgetTaskTest, WithoutMotionAChangeOfServiceAndThePulseAreNotAnimated) {
  struct Case {
    const char* name;
    bool widgetMotion;
    bool systemAnimations;
    int firstPresents;   // in the first 2.5 s on screen
    int changePresents;  // in the 2.5 s after a change of service
  };
  // With motion: the first frame, then the pulse from 0.85 s to 1.95 s (34 passes) and the still frame
  // after it; a change adds its 20 passes under 0.65 s and the still frame after them.
  const Case cases[] = {
      {"motion on", true, true, 36, 56},
      {"motion turned off", false, true, 1, 1},
      {"the system's animations off", true, false, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The shortest rotation, 3 s, leaves room for the 2.5 s counted before the change and the 2.5
    // s after it without a second change.
    Settings settings = favouring({"claude", "codex"}, 3);
    settings.widgetMotion = c.widgetMotion;
    begin(settings, everyService());
    host_.setSystemAnimations(c.systemAnimations);
    drive(milliseconds(2500));
    // In ticks of 33 ms the pulse covers 858 to 1947 ms, which is 34 passes; with the frame at 0
    // and the still one at 1980 ms that makes 36.
    EXPECT_EQ(presentsFrom(0ms, milliseconds(2500)), c.firstPresents);

    driveUntilAChange();
    const milliseconds changedAt = shown_.back().first;
    EXPECT_EQ(shown_.back().second, "claude");
    // Kept before driving on, because later frames take its place in the host.
    const WidgetImage first = host_.lastWidget();
    drive(milliseconds(2500));
    // Counted from the change itself, whose pass has already run. With motion: 20 passes from 0 to
    // 627 ms, a still frame, 34 of the pulse and a last still frame, 56 in all.
    EXPECT_EQ(presentsFrom(changedAt, milliseconds(2500)), c.changePresents);
    if (!c.widgetMotion || !c.systemAnimations) {
      EXPECT_TRUE(sameImage(first, still("claude", kPanel, false, first.width)))
          << "the new service at once, with nothing of the old one";
    }
  }
}

TEST_F(WidgetTaskTest, StillFramesAreSkippedButPresentedEveryThreeSeconds) {
  struct Span {
    milliseconds from, to;  // every pass from one to the other, both included
  };
  struct Case {
    const char* name;
    bool motion;
    std::vector<Snapshot> snapshots;
    milliseconds span;
    std::vector<Span> presents;
  };
  const Case cases[] = {
      {"waiting for data: never moves", true, {}, milliseconds(10000),
       {{0ms, 0ms}, {3003ms, 3003ms}, {6006ms, 6006ms}, {9009ms, 9009ms}}},
      {"stale: no pulse, the lines roll at 4 s and back at 6.55 s", true,
       {usage("claude", 50, SnapshotStatus::Stale, true)}, milliseconds(7500),
       {{0ms, 0ms}, {3003ms, 3003ms}, {4026ms, 4422ms}, {4455ms, 4455ms}, {6567ms, 6996ms}, {7029ms, 7029ms}}},
      {"without motion the lines swap", false, {usage("claude", 50, SnapshotStatus::Ok, true)},
       milliseconds(10000),
       {{0ms, 0ms}, {3003ms, 3003ms}, {4026ms, 4026ms}, {6567ms, 6567ms}, {9570ms, 9570ms}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings = favouring({"claude"});
    settings.widgetMotion = c.motion;
    begin(settings, c.snapshots);
    drive(c.span);
    std::vector<milliseconds> expected;
    for (const Span& s : c.presents) {
      for (milliseconds at = s.from; at <= s.to; at += kWidgetTick) expected.push_back(at);
    }
    EXPECT_EQ(presents_, expected);
  }

  // A host that keeps its last frame gets only the frames that differ: the 3 s presents of the same image go.
  host_.setKeepsLastFrame(true);
  Settings settings = favouring({"claude"});
  settings.widgetMotion = false;
  begin(settings, {usage("claude", 50, SnapshotStatus::Ok, true)});
  drive(milliseconds(10000));
  EXPECT_EQ(presents_, (std::vector<milliseconds>{0ms, 4026ms, 6567ms})) << "the first and the two swaps";
  host_.setKeepsLastFrame(false);
}

TEST_F(WidgetTaskTest, AStillWidgetIsPresentedAgainWhenItsLookChanges) {
  struct Case {
    const char* name;
    std::function<void()> change;
    bool presented;  // at the next data read
    PanelMetrics panel;
    bool light;
    bool desktop;  // a change of the desktop, read within kWidgetReadEvery; the snapshots ring the task
  };
  const Case cases[] = {
      {"a light panel", [&] { host_.setLightPanel(true); }, true, kPanel, true, true},
      {"the same numbers again", [&] { replaceSnapshot(usage("claude", 40)); }, false, kPanel, true, false},
      {"a taller panel", [&] { host_.setPanel(PanelMetrics{40, 1.0f}); }, true, {40, 1.0f}, true, true},
      {"a larger scale", [&] { host_.setPanel(PanelMetrics{40, 1.5f}); }, true, {40, 1.5f}, true, true},
      {"animations turned off", [&] { host_.setSystemAnimations(false); }, false, {40, 1.5f}, true, true},
      {"the percentage on screen", [&] { replaceSnapshot(usage("claude", 41)); }, true, {40, 1.5f}, true, false},
      {"a dark panel", [&] { host_.setLightPanel(false); }, true, {40, 1.5f}, false, true},
  };
  Settings settings = favouring({"claude"});
  settings.widgetMotion = false;
  begin(settings, {usage("claude", 40)});
  drive(seconds(1), milliseconds(100));
  ASSERT_EQ(presents_.size(), 1u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = presents_.size();
    c.change();
    drive(c.desktop ? kWidgetReadEvery : milliseconds(100), milliseconds(100));
    ASSERT_EQ(presents_.size(), before + (c.presented ? 1 : 0));
    const WidgetImage last = host_.lastWidget();
    EXPECT_TRUE(sameImage(last, still("claude", c.panel, c.light, 0)));
  }
}

TEST_F(WidgetTaskTest, ATaskThatSleepsUntilItsNextPassIsDueShowsWhatATickingOneShows) {
  // Two favourites rotating every 10 s, the first with a second line that swaps in at 4 s and out at
  // 6.55 s; without motion every frame is still, so both schedules must show the same images in the same
  // order, and the sleeping one wakes a few times a second at most.
  Settings settings = favouring({"claude", "codex"}, 10);
  settings.widgetMotion = false;
  const auto snapshots = [&] {  // the countdowns as seen from the start of each run
    std::vector<Snapshot> list = everyService();
    list[0] = usage("claude", 50, SnapshotStatus::Ok, true);
    return list;
  };
  begin(settings, snapshots());
  const auto ticking = distinct(driveTicking(seconds(30)));
  begin(settings, snapshots());
  const auto [images, passes] = driveAsTheTaskSleeps(seconds(30));
  EXPECT_TRUE(distinct(images) == ticking) << distinct(images).size() << " images against " << ticking.size();
  EXPECT_GE(ticking.size(), 4u) << "rotations and swaps happened";
  EXPECT_LE(passes, 30) << "about one pass a second: reads, swaps, rotations and the 3 s presents";

  // With motion, a change of service animates at the tick and the task sleeps again once it is over.
  settings.widgetMotion = true;
  begin(settings, snapshots());
  const auto [moving, movingPasses] = driveAsTheTaskSleeps(seconds(30));
  EXPECT_GT(moving.size(), 40u) << "the changes of service and the pulses animate";
  EXPECT_LT(movingPasses, 30000 / kWidgetTick.count() / 2) << "and between them the task sleeps";
}

TEST_F(WidgetTaskTest, AHostThatAnnouncesItsChangesIsReadWhenItDoes) {
  // Such a host's panel is read every 30 s at least, and at once when it says it changed (a host like the
  // Linux one, which keeps its last frame too).
  host_.setAnnouncesDesktopChanges(true);
  host_.setKeepsLastFrame(true);
  Settings settings = favouring({"claude"});
  settings.widgetMotion = false;
  begin(settings, {usage("claude", 40)});
  drive(seconds(1), milliseconds(100));
  ASSERT_EQ(presents_.size(), 1u);
  host_.setLightPanel(true);
  drive(seconds(5), milliseconds(100));
  EXPECT_EQ(presents_.size(), 1u) << "not read without being told";
  app_->dataChanged();  // what the host's desktopChanged does
  drive(milliseconds(100), milliseconds(100));
  ASSERT_EQ(presents_.size(), 2u);
  EXPECT_TRUE(sameImage(host_.lastWidget(), still("claude", kPanel, true, 0)));
  host_.setPanel(PanelMetrics{40, 1.0f});
  drive(kWidgetReadAnnounced + seconds(1), milliseconds(500));
  EXPECT_EQ(presents_.size(), 3u) << "and read at least every 30 s";
  host_.setAnnouncesDesktopChanges(false);
  host_.setKeepsLastFrame(false);
}

TEST_F(WidgetTaskTest, StartingTheShellShowsTheWidget) {
  Settings settings = favouring({"claude"});
  settings.enabled = {"claude"};
  AppState& app = start(settings);
  startShell(app);
  EXPECT_TRUE(eventually([&] { return host_.widgetPresents() > 0; }));
  stopShell(app);
  // Asleep between passes, never longer than the time between reads.
  const auto slept = sleeps();
  EXPECT_TRUE(std::any_of(slept.begin(), slept.end(), [](milliseconds d) { return d <= kWidgetReadAnnounced; }));
}

}  // namespace
}  // namespace meterly::shell::test
