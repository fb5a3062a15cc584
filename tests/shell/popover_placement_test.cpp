// The popover's place beside its anchor, with the numbers a user meets: panels at the bottom and at the
// top, two monitors, and screens too small for the window.
#include <gtest/gtest.h>

#include <vector>

#include "popover_placement.hpp"

namespace meterly::shell {
namespace {

TEST(PopoverPlacement, BesideTheAnchorInsideTheWorkArea) {
  // 1920 × 1080 at scale 1.5 with a 48-pixel taskbar at the bottom.
  const std::vector<MonitorArea> bottomPanel = {{{0, 0, 1920, 1080}, {0, 0, 1920, 1032}, 1.5}};
  // The same screen with a 32-pixel panel at the top, at scale 1.
  const std::vector<MonitorArea> topPanel = {{{0, 0, 1920, 1080}, {0, 32, 1920, 1048}, 1.0}};
  // A second monitor to the left of the primary one, at negative coordinates.
  const std::vector<MonitorArea> twoMonitors = {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0},
                                                {{-1280, 0, 1280, 1024}, {-1280, 0, 1280, 984}, 1.0}};
  struct Case {
    const char* name;
    const std::vector<MonitorArea>& monitors;
    ScreenRect anchor;
    int width, height;
    ScreenRect expected;
  };
  const Case cases[] = {
      // Centred on the icon it would cross the right edge: it keeps a 12-pixel margin there and above the
      // taskbar.
      {"tray at the bottom right", bottomPanel, {1800, 1040, 36, 40}, 540, 780, {1368, 240, 540, 780}},
      {"widget in the middle of the bottom", bottomPanel, {900, 1000, 120, 30}, 540, 780, {690, 208, 540, 780}},
      {"panel at the top: below the icon", topPanel, {1800, 0, 24, 32}, 360, 520, {1552, 40, 360, 520}},
      {"second monitor", twoMonitors, {-100, 990, 30, 40}, 360, 520, {-368, 456, 360, 520}},
      // Narrower and lower than the window plus its margins: it starts at the work area's edge.
      {"screen too small", std::vector<MonitorArea>{{{0, 0, 400, 300}, {0, 0, 400, 260}, 1.0}}, {380, 270, 20, 30}, 540, 780,
       {0, 0, 540, 780}},
  };
  for (const auto& c : cases) {
    const auto placed = placePopover(c.anchor, c.monitors, c.width, c.height);
    ASSERT_TRUE(placed) << c.name;
    EXPECT_EQ(*placed, c.expected) << c.name << ": " << placed->x << ", " << placed->y;
  }
  EXPECT_FALSE(placePopover({5000, 5000, 10, 10}, bottomPanel, 360, 520)) << "an anchor on no monitor";
}

TEST(PopoverPlacement, ANewHeightIsInLogicalPixels) {
  const std::vector<MonitorArea> monitors = {{{0, 0, 1920, 1080}, {0, 0, 1920, 1032}, 1.5}};
  // 400.3 logical pixels at scale 1.5: 600 physical; the window moves to keep its bottom above the icon.
  const auto placed = placePopoverWithHeight({1800, 1040, 36, 40}, monitors, 540, 400.3);
  ASSERT_TRUE(placed);
  EXPECT_EQ(*placed, (ScreenRect{1368, 420, 540, 600}));
}

}  // namespace
}  // namespace meterly::shell
