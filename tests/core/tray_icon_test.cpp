#include <gtest/gtest.h>

#include <cmath>

#include "render/tray_icon.hpp"
#include "support/frames.hpp"

namespace meterly {
namespace {

using Pixel = std::array<std::uint8_t, 4>;

Pixel at(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = &image.rgba[(std::size_t{y} * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

constexpr Pixel kOrange = {0xF5, 0x9C, 0x30, 0xFF};
constexpr Pixel kRed = {0xFF, 0x45, 0x3A, 0xFF};
constexpr std::array<float, 3> kFull = {1, 1, 1};

TEST(TrayIcon, SideIsTheFirstStoredSizeAtLeastSixteenTimesTheScale) {
  struct Case {
    std::optional<double> scale;
    int side;
  };
  static const Case cases[] = {
      {1.0, 16},  {1.25, 20}, {1.5, 24},          {1.75, 32},      {2.0, 32},   {2.25, 40}, {2.5, 40},
      {3.0, 48},  {3.5, 64},  {4.0, 64},          {5.0, 64},       {1.1, 20},   {0.5, 16},  {std::nullopt, 16},
      {0.0, 16},  {-1.0, 16}, {std::nan(""), 16}, {INFINITY, 16},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trayIconSide(c.scale), c.side) << (c.scale ? std::to_string(*c.scale) : "unknown");
    const RgbaImage icon = renderTrayIcon(c.scale, 0, kFull);
    EXPECT_EQ(icon.width, static_cast<std::uint32_t>(c.side));
    EXPECT_EQ(icon.height, static_cast<std::uint32_t>(c.side));
    EXPECT_EQ(icon.rgba.size(), std::size_t(c.side) * c.side * 4);
  }
}

TEST(TrayIcon, AtSixteenPixelsTheMarkIsCentredTwoPixelsInWithTheBarsCutOut) {
  const RgbaImage icon = renderTrayIcon(1.0, 0, kFull);
  for (std::uint32_t y = 0; y < 16; ++y) {
    for (std::uint32_t x : {0u, 1u, 14u, 15u}) EXPECT_EQ(at(icon, x, y)[3], 0) << x << "," << y;
  }
  bool inkInColumnTwo = false;
  for (std::uint32_t y = 0; y < 16; ++y) inkInColumnTwo = inkInColumnTwo || at(icon, 2, y)[3] > 0;
  EXPECT_TRUE(inkInColumnTwo);
  // The middle bar covers pixel (6, 11) whole: a hole through the bowl; the stem above is solid orange.
  EXPECT_EQ(at(icon, 6, 11)[3], 0);
  EXPECT_EQ(at(icon, 3, 3), kOrange);
  // The same pixels without bars.
  const RgbaImage whole = renderTrayIcon(1.0, 0, {0, 0, 0});
  EXPECT_EQ(at(whole, 6, 11), kOrange);
}

TEST(TrayIcon, AlertLevelsColourTheGlyphOrItsBars) {
  struct Case {
    int level;
    Pixel stem, bar;
  };
  static constexpr Case cases[] = {
      {0, kOrange, {0xF5, 0x9C, 0x30, 0}},
      {1, kOrange, kRed},  // red bars painted on the orange glyph
      {2, kRed, {0xFF, 0x45, 0x3A, 0}},  // a red glyph with holes
      {7, kRed, {0xFF, 0x45, 0x3A, 0}},  // anything above 2 is critical
      {-1, kOrange, {0xF5, 0x9C, 0x30, 0}},
  };
  for (const Case& c : cases) {
    const RgbaImage icon = renderTrayIcon(1.0, c.level, kFull);
    EXPECT_EQ(at(icon, 3, 3), c.stem) << "level " << c.level;
    EXPECT_EQ(at(icon, 6, 11)[3], c.bar[3]) << "level " << c.level;
    if (c.bar[3]) {
      EXPECT_EQ(at(icon, 6, 11), c.bar) << "level " << c.level;
    }
  }
}

TEST(TrayIcon, BarLevelsAreClampedAndZeroLeavesTheGlyphWhole) {
  for (const double scale : {1.0, 1.5, 2.0, 4.0}) {
    for (const int level : {0, 1, 2}) {
      const auto render = [&](std::array<float, 3> bars) { return renderTrayIcon(scale, level, bars).rgba; };
      EXPECT_EQ(render({2.0f, 1.5f, 100.0f}), render(kFull));
      EXPECT_EQ(render({-1.0f, -0.1f, std::nanf("")}), render({0, 0, 0}));
      EXPECT_NE(render({0.5f, 0.5f, 0.5f}), render(kFull));
    }
    // Without bars, level 1 is the plain orange mark, as level 0 is.
    EXPECT_EQ(renderTrayIcon(scale, 1, {0, 0, 0}).rgba, renderTrayIcon(scale, 0, {0, 0, 0}).rgba);
  }
}

TEST(TrayIcon, BarsCoverPartialPixelsByTheirFractionalOverlap) {
  // At 16 px the left bar spans x 4.02..5.27 and, at level 1, y 10.59..13.20: pixel (4, 10) is covered
  // 0.98 wide and 0.41 high, so at alert level 1 it is that share of the way from orange to red.
  const RgbaImage icon = renderTrayIcon(1.0, 1, kFull);
  const double k = 16.0 / 269;
  const double coverage = (5 - (34 * k + 2)) * (11 - (222 - 44) * k);
  const Pixel p = at(icon, 4, 10);
  EXPECT_EQ(p[3], 255);
  EXPECT_EQ(p[0], static_cast<std::uint8_t>(std::round(0xFF * coverage + 0xF5 * (1 - coverage))));
  EXPECT_EQ(p[1], static_cast<std::uint8_t>(std::round(0x45 * coverage + 0x9C * (1 - coverage))));
  EXPECT_EQ(p[2], static_cast<std::uint8_t>(std::round(0x3A * coverage + 0x30 * (1 - coverage))));
}

TEST(TrayIcon, BusyLevelsSwingBetweenAThirdAndFullWithTheirOwnPhases) {
  const auto start = trayBusyLevels(0);
  EXPECT_FLOAT_EQ(start[0], 0.35f);
  EXPECT_NEAR(start[1], std::abs(std::sin(1.9)) * 0.65 + 0.35, 1e-6);
  EXPECT_NEAR(start[2], std::abs(std::sin(3.8)) * 0.65 + 0.35, 1e-6);
  const auto later = trayBusyLevels(0.11f);
  EXPECT_NEAR(later[0], std::abs(std::sin(0.55)) * 0.65 + 0.35, 1e-6);
  for (float t = 0; t < 10; t += 0.11f) {
    for (const float level : trayBusyLevels(t)) {
      EXPECT_GE(level, 0.35f);
      EXPECT_LE(level, 1.0f);
    }
  }
}

TEST(TrayIcon, TheWidgetBadgeIsTheTrayIconsDrawing) {
  // The widget's badge draws the stored "mark" image; the tray cuts the same bars out of its own image of the
  // glyph. At 64 pixels both must be the same picture: only edge pixels, smoothed differently, may differ.
  const RgbaImage* badge = markImage("mark");
  ASSERT_NE(badge, nullptr);
  const RgbaImage tray = renderTrayIcon(4.0, 0, kFull);
  ASSERT_EQ(tray.width, badge->width);
  ASSERT_EQ(tray.height, badge->height);
  int worst = 0;
  double sum = 0;
  for (std::size_t i = 3; i < tray.rgba.size(); i += 4) {
    const int d = std::abs(int{tray.rgba[i]} - int{badge->rgba[i]});
    worst = std::max(worst, d);
    sum += d;
  }
  const double mean = sum / (tray.width * tray.height);
  EXPECT_LT(mean, 1.0);
  EXPECT_LT(worst, 48);
}

TEST(TrayIcon, GoldenFrames) {
  struct Frame {
    const char* name;
    double scale;
    int level;
    std::array<float, 3> bars;
  };
  static const Frame frames[] = {
      {"tray-16-level0", 1.0, 0, kFull},  {"tray-16-level1", 1.0, 1, kFull},
      {"tray-16-level2", 1.0, 2, kFull},  {"tray-24-level0", 1.5, 0, kFull},
      {"tray-24-level1", 1.5, 1, kFull},  {"tray-24-level2", 1.5, 2, kFull},
      {"tray-32-busy", 2.0, 0, trayBusyLevels(0.3f)},
  };
  for (const Frame& f : frames) {
    const RgbaImage icon = renderTrayIcon(f.scale, f.level, f.bars);
    test::writeFrame(f.name, icon, rgb(0x20, 0x20, 0x20), 12);
    EXPECT_EQ(test::compareWithGolden(f.name, icon, 0), "") << f.name;
  }
}

}  // namespace
}  // namespace meterly
