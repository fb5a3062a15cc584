#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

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
constexpr Pixel kDeepRed = {0xAE, 0x00, 0x0C, 0xFF};
constexpr std::array<float, 3> kFull = {1, 1, 1};

TEST(TrayIcon, SideIsTheFirstStoredSizeAtLeastSixteenTimesTheScale) {
  struct Case {
    std::optional<double> scale;
    int side;
  };
  static const Case cases[] = {
      {1.0, 16},  {1.25, 20}, {1.5, 24},          {1.75, 32},      {2.0, 32},   {2.25, 40}, {2.5, 40},
      {3.0, 48},  {3.5, 64},  {4.0, 64},          {5.0, 64},       {1.1, 20},   {0.5, 16},  {std::nullopt, 16},
      {1.375, 22},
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
      {1, kOrange, kDeepRed},  // deep red bars painted on the orange glyph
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
  // 0.98 wide and 0.41 high, so at alert level 1 it is that share of the way from orange to deep red.
  const RgbaImage icon = renderTrayIcon(1.0, 1, kFull);
  const double k = 16.0 / 269;
  const double coverage = (5 - (34 * k + 2)) * (11 - (222 - 44) * k);
  const Pixel p = at(icon, 4, 10);
  EXPECT_EQ(p[3], 255);
  EXPECT_EQ(p[0], static_cast<std::uint8_t>(std::round(0xAE * coverage + 0xF5 * (1 - coverage))));
  EXPECT_EQ(p[1], static_cast<std::uint8_t>(std::round(0x00 * coverage + 0x9C * (1 - coverage))));
  EXPECT_EQ(p[2], static_cast<std::uint8_t>(std::round(0x0C * coverage + 0x30 * (1 - coverage))));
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

// Colour science for telling the levels apart: WCAG 2 contrast and CIE 1976 colour difference in L*a*b*.
struct Colour {
  double r, g, b;  // 0..255
};

double linear(double v) {
  const double c = v / 255;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(Colour c) { return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b); }

double contrast(Colour a, Colour b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

double deltaE(Colour a, Colour b) {
  const auto lab = [](Colour c) {
    const double lr = linear(c.r), lg = linear(c.g), lb = linear(c.b);
    const double x = (0.4124 * lr + 0.3576 * lg + 0.1805 * lb) / 0.95047;
    const double y = 0.2126 * lr + 0.7152 * lg + 0.0722 * lb;
    const double z = (0.0193 * lr + 0.1192 * lg + 0.9505 * lb) / 1.08883;
    const auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116; };
    return std::array<double, 3>{116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
  };
  const auto p = lab(a), q = lab(b);
  return std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
}

// The mean colour of the icon over a taskbar, over the pixels `where` picks.
template <typename Pick>
Colour meanOver(const RgbaImage& icon, Colour taskbar, Pick where) {
  Colour sum{0, 0, 0};
  int n = 0;
  for (std::uint32_t y = 0; y < icon.height; ++y) {
    for (std::uint32_t x = 0; x < icon.width; ++x) {
      if (!where(x, y)) continue;
      const Pixel p = at(icon, x, y);
      const double a = p[3] / 255.0;
      sum.r += p[0] * a + taskbar.r * (1 - a);
      sum.g += p[1] * a + taskbar.g * (1 - a);
      sum.b += p[2] * a + taskbar.b * (1 - a);
      ++n;
    }
  }
  return n ? Colour{sum.r / n, sum.g / n, sum.b / n} : sum;
}

TEST(TrayIcon, AtSixteenPixelsTheThreeAlertLevelsAreToldApartOnDarkAndLightTaskbars) {
  const RgbaImage whole = renderTrayIcon(1.0, 0, {0, 0, 0});
  const RgbaImage normal = renderTrayIcon(1.0, 0, kFull);
  const RgbaImage warning = renderTrayIcon(1.0, 1, kFull);
  const RgbaImage critical = renderTrayIcon(1.0, 2, kFull);
  // The bars: glyph pixels the still icon cuts (nearly) whole; the body: glyph pixels it leaves whole.
  const auto bars = [&](std::uint32_t x, std::uint32_t y) { return at(whole, x, y)[3] == 255 && at(normal, x, y)[3] < 40; };
  const auto body = [&](std::uint32_t x, std::uint32_t y) { return at(normal, x, y)[3] == 255; };
  int barPixels = 0;
  for (std::uint32_t y = 0; y < 16; ++y) {
    for (std::uint32_t x = 0; x < 16; ++x) barPixels += bars(x, y) ? 1 : 0;
  }
  ASSERT_GE(barPixels, 6);

  const Colour taskbars[] = {{0x1C, 0x1C, 0x1C}, {0x20, 0x20, 0x20}, {0xEE, 0xEE, 0xEE}, {0xF3, 0xF3, 0xF3}};
  for (const Colour taskbar : taskbars) {
    const std::string on = "on taskbar " + std::to_string(int(taskbar.r));
    const Colour warningBars = meanOver(warning, taskbar, bars), warningBody = meanOver(warning, taskbar, body);
    // Warning: the bars stand out of the orange glyph as bars (3:1, as marks need)...
    EXPECT_GE(contrast(warningBars, warningBody), 3.0) << on;
    // ...and do not pass for the still icon's holes, through which the taskbar shows.
    const Colour holes = meanOver(normal, taskbar, bars);
    EXPECT_GE(contrast(warningBars, holes), 2.0) << on;
    EXPECT_GE(deltaE(warningBars, holes), 40.0) << on;
    // Critical: the whole glyph turns from orange to red.
    const Colour criticalBody = meanOver(critical, taskbar, body);
    EXPECT_GE(deltaE(criticalBody, meanOver(normal, taskbar, body)), 40.0) << on;
    EXPECT_GE(deltaE(criticalBody, warningBody), 40.0) << on;
    // Critical keeps the holes, so its bars are the taskbar, far from the warning's painted ones.
    EXPECT_GE(deltaE(meanOver(critical, taskbar, bars), warningBars), 40.0) << on;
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
