// The popover's life on the UI thread: the toggle and its guards, the focus loss, the refresh on opening
// and the page's height, over a recording host and a clock the test moves.
#include "popover.hpp"
#include "refresh.hpp"
#include "shell_fixture.hpp"

namespace meterly::shell::test {
namespace {

using namespace std::chrono;

// The desktop calls these on its UI thread (a click, a focus change, the page's height).
class Popover : public ShellTest {
 protected:
  void toggle(AppState& app, const ScreenRect& anchor) {
    host_.onUiThread([&](UiHost& ui) { togglePopover(app, ui, anchor); });
  }
  void bringUp(AppState& app, const ScreenRect& anchor) {
    host_.onUiThread([&](UiHost& ui) { bringUpPopover(app, ui, anchor); });
  }
  void focusLost(AppState& app) {
    host_.onUiThread([&](UiHost& ui) { popoverFocusLost(app, ui); });
  }
  void fit(AppState& app, double height) {
    host_.onUiThread([&](UiHost& ui) { fitPopover(app, ui, height); });
  }
};

const ScreenRect kTray{1800, 1044, 24, 36};  // bottom right, on a 1920 × 1080 screen with a 40-pixel panel

TEST_F(Popover, ToggleGuardsAndTheClickThatTookTheFocus) {
  AppState& app = start(Settings{});
  toggle(app, kTray);
  EXPECT_TRUE(host_.popoverShown());
  ASSERT_EQ(host_.placements().size(), 1u);
  EXPECT_EQ(host_.placements()[0], (ScreenRect{1552, 512, 360, 520})) << "above the panel, 8 pixels from the edges";
  EXPECT_EQ(app.trayRect.copy(), kTray);

  // Within 400 ms of showing, a focus loss is the window settling: it stays.
  clock_.advance(milliseconds(399));
  focusLost(app);
  EXPECT_TRUE(host_.popoverShown());

  // A click on the tray icon while it is open: the focus loss comes first and hides it, then the click's
  // toggle finds it hidden less than 250 ms ago and leaves it closed.
  clock_.advance(milliseconds(1000));
  focusLost(app);
  EXPECT_FALSE(host_.popoverShown());
  clock_.advance(milliseconds(249));
  toggle(app, kTray);
  EXPECT_FALSE(host_.popoverShown());

  // Later clicks open and close it.
  clock_.advance(milliseconds(1));
  toggle(app, kTray);
  EXPECT_TRUE(host_.popoverShown());
  toggle(app, kTray);
  EXPECT_FALSE(host_.popoverShown());
  EXPECT_EQ(host_.shows(), 2);
}

TEST_F(Popover, AnotherStartBringsItUpWhateverItWas) {
  AppState& app = start(Settings{});
  // Open: it stays open, where it is, and gets the focus again.
  toggle(app, kTray);
  bringUp(app, kTray);
  EXPECT_TRUE(host_.popoverShown());
  EXPECT_EQ(host_.shows(), 2);
  EXPECT_EQ(host_.placements().size(), 1u) << "not moved";
  // Hidden a moment ago because the terminal the start came from took the focus: shown all the same.
  clock_.advance(milliseconds(500));
  focusLost(app);
  ASSERT_FALSE(host_.popoverShown());
  clock_.advance(milliseconds(50));
  bringUp(app, kTray);
  EXPECT_TRUE(host_.popoverShown());
  EXPECT_EQ(host_.placements().size(), 2u);
}

TEST_F(Popover, OpeningRefreshesOnlyWhenTheLastRefreshIsOld) {
  Settings settings;
  settings.enabled = {"claude"};
  AppState& app = start(settings);
  runRefresh(app);
  ASSERT_EQ(calls_.load(), 1);

  clock_.advance(seconds(30));
  toggle(app, kTray);
  toggle(app, kTray);
  clock_.advance(seconds(30));  // exactly 60 s: not older than a minute
  toggle(app, kTray);
  toggle(app, kTray);
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(calls_.load(), 1);

  clock_.advance(milliseconds(1));
  toggle(app, kTray);
  EXPECT_TRUE(eventually([&] { return calls_.load() == 2; }));
}

TEST_F(Popover, ThePagesHeightKeepsTheWindowBesideItsAnchor) {
  host_.screens = {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.5}};
  AppState& app = start(Settings{});
  // Never opened from an anchor: only the size changes, 360 logical pixels wide.
  fit(app, 400);
  EXPECT_TRUE(host_.placements().empty());
  EXPECT_EQ(host_.popoverWindow(), (ScreenRect{0, 0, 540, 600}));

  toggle(app, kTray);
  fit(app, 300.2);  // 450 physical pixels: the window moves down to keep its bottom above the icon
  ASSERT_EQ(host_.placements().size(), 2u);
  EXPECT_EQ(host_.placements()[0], (ScreenRect{1368, 428, 540, 600}));
  EXPECT_EQ(host_.placements()[1], (ScreenRect{1368, 578, 540, 450}));
}

}  // namespace
}  // namespace meterly::shell::test
