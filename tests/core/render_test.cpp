/*
 * Checks the software drawing code by its pixels: blending, rings, discs, masks, the decoded marks
 * and text. Most tests draw on a small, initially transparent Canvas and then read single alphas,
 * the bounding box of the ink, or the converted bytes. The canvas holds colour that is not
 * premultiplied, as floats with channels on a 0 to 255 scale and alpha from 0 to 1; multiplying,
 * rounding and clamping happen on conversion to BGRA. The font tests follow the path from choosing
 * a file, through loading it, to measuring and drawing, and those that need real glyphs are
 * skipped when the DejaVu fonts cannot be read.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "util/text.hpp"
#include "support/fake_system.hpp"
#include "render/canvas.hpp"
#include "render/fonts.hpp"
#include "support/font_folder.hpp"
#include "support/temp_dir.hpp"

namespace meterly {
namespace {

constexpr Rgb kRed = rgb(255, 0, 0);

float alphaAt(const Canvas& canvas, std::uint32_t x, std::uint32_t y) { return canvas.pixel(x, y)[3]; }

// The bounding box of the pixels with any alpha, as {left, top, right, bottom} (inclusive); all -1 if none.
std::array<int, 4> inkBox(const Canvas& canvas) {
  std::array<int, 4> box = {-1, -1, -1, -1};
  for (std::uint32_t y = 0; y < canvas.height(); ++y) {
    for (std::uint32_t x = 0; x < canvas.width(); ++x) {
      if (alphaAt(canvas, x, y) <= 0) continue;
      const int ix = static_cast<int>(x), iy = static_cast<int>(y);
      // The first inked pixel sets all four sides; otherwise the -1 markers would win each min
      // below.
      if (box[0] < 0) box = {ix, iy, ix, iy};
      box = {std::min(box[0], ix), std::min(box[1], iy), std::max(box[2], ix), std::max(box[3], iy)};
    }
  }
  return box;
}

// Alpha grows by the share still uncovered, 0.5 + 0.5 x 0.5 = 0.75, while the colour stays at 200,
// 100, 50 because it is stored without being multiplied by alpha.
TEST(RenderCanvas, BlendingHalfAlphaTwiceGivesThreeQuartersOfTheSameColour) {
  Canvas canvas(4, 4);
  const Colour c{200, 100, 50};
  blendPixel(canvas, 1, 2, c, 0.5f);
  const float* p = canvas.pixel(1, 2);
  EXPECT_FLOAT_EQ(p[0], 200);
  EXPECT_FLOAT_EQ(p[1], 100);
  EXPECT_FLOAT_EQ(p[2], 50);
  EXPECT_FLOAT_EQ(p[3], 0.5f);
  blendPixel(canvas, 1, 2, c, 0.5f);
  EXPECT_FLOAT_EQ(p[0], 200);
  EXPECT_FLOAT_EQ(p[1], 100);
  EXPECT_FLOAT_EQ(p[2], 50);
  EXPECT_FLOAT_EQ(p[3], 0.75f);
  // A different colour over it mixes by the source-over weights: (0 x 0.5 + 200 x 0.75 x 0.5) / 0.875.
  blendPixel(canvas, 1, 2, Colour{0, 0, 0}, 0.5f);
  EXPECT_NEAR(p[0], 200 * 0.375f / 0.875f, 1e-3);
  EXPECT_FLOAT_EQ(p[3], 0.875f);
}

TEST(RenderCanvas, BlendingSkipsPixelsOutsideTheCanvasTheClipBandOrWithoutAlpha) {
  struct Case {
    std::int64_t x, y;
    float alpha;
    bool clip;
    bool drawn;
  };
  static constexpr Case cases[] = {
      {0, 0, 1, false, true},   {-1, 0, 1, false, false}, {0, -1, 1, false, false}, {4, 0, 1, false, false},
      {0, 3, 1, false, false},  {2, 1, 0, false, false},  {2, 1, -0.5f, false, false}, {2, 1, 1, true, true},
      {2, 0, 1, true, false},   {2, 2, 1, true, false},
  };
  for (const Case& c : cases) {
    Canvas canvas(4, 3);
    // The band is half-open: setClip(1, 2) admits row 1 alone, so rows 0 and 2 stay empty.
    if (c.clip) canvas.setClip(1, 2);
    blendPixel(canvas, c.x, c.y, Colour{10, 20, 30}, c.alpha);
    bool any = false;
    for (std::uint32_t y = 0; y < 3; ++y) {
      for (std::uint32_t x = 0; x < 4; ++x) any = any || alphaAt(canvas, x, y) != 0;
    }
    EXPECT_EQ(any, c.drawn) << c.x << "," << c.y << " alpha " << c.alpha << " clip " << c.clip;
  }
}

TEST(RenderCanvas, PremultipliedBgraRoundsAndSaturates) {
  struct Case {
    float r, g, b, a;
    std::array<std::uint8_t, 4> bgra;
  };
  // In the first case 255 x 0.5 = 127.5 rounds up to 128, and 128 x 0.5 gives 64. The result is in
  // blue, green, red, alpha order, so the red 128 comes third.
  static constexpr Case cases[] = {
      {255, 128, 0, 0.5f, {0, 64, 128, 128}},
      {255, 255, 255, 1, {255, 255, 255, 255}},
      {10, 20, 30, 0, {0, 0, 0, 0}},
      {300, -5, 100, 1.5f, {100, 0, 255, 255}},  // alpha clamped to 1, channels saturated
      {100, 100, 100, -1, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Canvas canvas(2, 1);
    // Written straight into the pixel, since blending would not store an alpha such as 1.5 or -1.
    // Pixel 0 stays untouched to show that the bytes land in the right place.
    float* p = canvas.pixel(1, 0);
    p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
    const auto bytes = toPremultipliedBgra(canvas);
    ASSERT_EQ(bytes.size(), 8u);
    EXPECT_EQ((std::array<std::uint8_t, 4>{bytes[0], bytes[1], bytes[2], bytes[3]}),
              (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ((std::array<std::uint8_t, 4>{bytes[4], bytes[5], bytes[6], bytes[7]}), c.bgra) << c.r << " a " << c.a;
  }
}

TEST(RenderCanvas, FullRingIsClosedAndAQuarterRunsFromTwelveToThreeWithRoundEnds) {
  // Centre (20, 20), outer radius 13, stroke 2.5: the stroke's centre line has radius 11.75.
  struct Probe {
    std::uint32_t x, y;
    bool inFull, inQuarter;
  };
  // Pixels are judged at their centres. The start cap has radius 1.25 around (20, 8.25), and the
  // centre of pixel (19, 8), at (19.5, 8.5), is 0.56 away, so it is covered. Pixel (31, 23) is 3.5
  // from the end cap's centre at (31.75, 20), so the full ring alone reaches it.
  static constexpr Probe probes[] = {
      {20, 8, true, true},    // just right of 12 o'clock
      {19, 8, true, true},    // just left of 12 o'clock: only the start cap covers it in the quarter
      {28, 11, true, true},   // half past one
      {31, 19, true, true},   // just above 3 o'clock
      {31, 20, true, true},   // just below 3 o'clock: the end cap
      {31, 23, true, false},  // past the end cap
      {20, 31, true, false},  // 6 o'clock
      {8, 20, true, false},   // 9 o'clock
      {11, 11, true, false},  // half past ten
      {20, 20, false, false}, // the centre
      {20, 5, false, false},  // outside the ring
  };
  Canvas full(40, 40), quarter(40, 40);
  drawRing(full, 20, 20, 13, 2.5f, 1, kRed, 1);
  drawRing(quarter, 20, 20, 13, 2.5f, 0.25f, kRed, 1);
  for (const Probe& p : probes) {
    EXPECT_EQ(alphaAt(full, p.x, p.y) > 0.5f, p.inFull) << p.x << "," << p.y;
    EXPECT_EQ(alphaAt(quarter, p.x, p.y) > 0.5f, p.inQuarter) << p.x << "," << p.y;
  }
  // No caps on a closed ring: it is symmetric left to right.
  for (std::uint32_t y = 0; y < 40; ++y) {
    // The centre x of 20 is the border between columns 19 and 20, so column x mirrors to 39 - x.
    for (std::uint32_t x = 0; x < 20; ++x) EXPECT_FLOAT_EQ(alphaAt(full, x, y), alphaAt(full, 39 - x, y));
  }
  // A fraction beyond 1 is a closed ring; none at all draws nothing here.
  Canvas over(40, 40), none(40, 40);
  drawRing(over, 20, 20, 13, 2.5f, 1.7f, kRed, 1);
  drawRing(none, 20, 20, 13, 2.5f, 0, kRed, 1);
  EXPECT_EQ(toPremultipliedBgra(over), toPremultipliedBgra(full));
  EXPECT_EQ(inkBox(none)[0], -1);
}

TEST(RenderCanvas, DiscOfRadiusZeroStillCoversHalfTheCentrePixel) {
  Canvas canvas(10, 10);
  drawDisc(canvas, 5.5f, 5.5f, 0, kRed, 1);
  EXPECT_FLOAT_EQ(alphaAt(canvas, 5, 5), 0.5f);
  EXPECT_EQ(inkBox(canvas), (std::array<int, 4>{5, 5, 5, 5}));
  Canvas between(10, 10);
  drawDisc(between, 5, 5, 0, kRed, 1);  // on a pixel corner: no centre is close enough
  EXPECT_EQ(inkBox(between)[0], -1);
  Canvas wide(20, 20);
  drawDisc(wide, 10, 10, 4, kRed, 0.5f);
  EXPECT_FLOAT_EQ(alphaAt(wide, 10, 10), 0.5f);
  EXPECT_EQ(inkBox(wide), (std::array<int, 4>{6, 6, 13, 13}));
}

RgbaImage solidMask(std::uint32_t side, std::uint8_t alpha) {
  // Widening side first makes the product a size_t calculation rather than a 32-bit one.
  RgbaImage mask{side, side, std::vector<std::uint8_t>(std::size_t{side} * side * 4, 255)};
  // Starts at 3 and steps by 4 to touch the alpha bytes alone; the colour stays white.
  for (std::size_t i = 3; i < mask.rgba.size(); i += 4) mask.rgba[i] = alpha;
  return mask;
}

TEST(RenderCanvas, MaskFillsACeiledBlockAtTheRoundedCorner) {
  Canvas canvas(40, 30);
  // The corner rounds from (15.25, 6.75) to (15, 7) and the size of 10.5 goes up to 11, so the
  // block covers columns 15 to 25 and rows 7 to 17.
  drawMask(canvas, solidMask(64, 255), 15.25f, 6.75f, 10.5f, 10.5f, kRed, 1);
  EXPECT_EQ(inkBox(canvas), (std::array<int, 4>{15, 7, 25, 17}));
  for (std::uint32_t y = 7; y <= 17; ++y) {
    for (std::uint32_t x = 15; x <= 25; ++x) ASSERT_FLOAT_EQ(alphaAt(canvas, x, y), 1) << x << "," << y;
  }
  // Halves round away from zero; negative positions clip at the edge.
  Canvas halves(40, 30);
  // 2.5 becomes 3 and -1.5 becomes -2; of rows -2 to 1, the canvas keeps 0 and 1.
  drawMask(halves, solidMask(64, 255), 2.5f, -1.5f, 4, 4, kRed, 1);
  EXPECT_EQ(inkBox(halves), (std::array<int, 4>{3, 0, 6, 1}));
  // Too small to draw.
  Canvas tiny(10, 10);
  // Rounding up would make these sizes 1 pixel, so they have to be turned away before that step.
  drawMask(tiny, solidMask(64, 255), 2, 2, 0.49f, 5, kRed, 1);
  drawMask(tiny, solidMask(64, 255), 2, 2, 5, 0.3f, kRed, 1);
  EXPECT_EQ(inkBox(tiny)[0], -1);
}

TEST(RenderCanvas, MaskAveragesItsSourceBoxesAndIgnoresTheClipBand) {
  // Left half opaque, right half clear: at 2 x 2 the left column is solid, the right empty; at 3 x 3 the
  // middle column straddles the edge and averages to a half.
  RgbaImage mask = solidMask(64, 0);
  for (std::size_t y = 0; y < 64; ++y) {
    for (std::size_t x = 0; x < 32; ++x) mask.rgba[(y * 64 + x) * 4 + 3] = 255;
  }
  Canvas two(4, 4);
  two.setClip(0, 1);
  drawMask(two, mask, 0, 0, 2, 2, kRed, 0.8f);
  EXPECT_FLOAT_EQ(alphaAt(two, 0, 0), 0.8f);
  EXPECT_FLOAT_EQ(alphaAt(two, 0, 1), 0.8f);  // below the clip band, drawn all the same
  EXPECT_FLOAT_EQ(alphaAt(two, 1, 0), 0);
  Canvas three(4, 4);
  // Each target column averages whole source columns without weighting the partly covered ones: 64
  // / 3 puts the middle box at 21.33 to 42.67, which takes in columns 21 to 42.
  drawMask(three, mask, 0, 0, 3, 3, kRed, 1);
  EXPECT_FLOAT_EQ(alphaAt(three, 0, 1), 1);
  EXPECT_NEAR(alphaAt(three, 1, 1), 11.0f / 22.0f, 1e-6);  // source columns 21..42, 11 of them opaque
  EXPECT_FLOAT_EQ(alphaAt(three, 2, 1), 0);
}

// Converting NaN or an out-of-range float to an integer is undefined in C++, so the drawing bounds
// have to be limited while still floats. The first seven calls share one canvas that must stay
// blank, so a single check covers them.
TEST(RenderCanvas, ShapesFarOffHugeOrNotFiniteDrawOnlyWhatLandsOnTheCanvas) {
  const float nan = std::nanf(""), inf = INFINITY;
  Canvas canvas(8, 6);
  drawRing(canvas, nan, 3, 5, 2, 0.5f, kRed, 1);
  drawRing(canvas, 3, 3, inf, 2, 1, kRed, 1);
  drawDisc(canvas, -1e30f, 3, 5, kRed, 1);
  drawDisc(canvas, 3, 1e30f, 1e30f, kRed, 1);
  drawMask(canvas, solidMask(64, 255), 1e20f, 0, 4, 4, kRed, 1);
  drawMask(canvas, solidMask(64, 255), -1e20f, 0, 3e38f, 4, kRed, 1);
  drawMask(canvas, solidMask(64, 255), 0, 0, nan, 4, kRed, 1);
  EXPECT_EQ(inkBox(canvas)[0], -1);
  // A disc far larger than the canvas covers all of it, visiting only the canvas.
  drawDisc(canvas, 4, 3, 1e9f, kRed, 1);
  EXPECT_EQ(inkBox(canvas), (std::array<int, 4>{0, 0, 7, 5}));
  Canvas wide(8, 6);
  // The block runs from column -5000 to 94999 and from row -2 to 1; what remains on the canvas is
  // its full width and rows 0 and 1.
  drawMask(wide, solidMask(64, 255), -5000, -2, 100000, 4, kRed, 1);
  EXPECT_EQ(inkBox(wide), (std::array<int, 4>{0, 0, 7, 1}));
}

TEST(RenderCanvas, EveryMarkIsA64PixelImageAndUnknownKeysHaveNone) {
  for (std::string_view key : {"claude", "codex", "antigravity", "grok", "kimi", "mark"}) {
    const RgbaImage* mark = markImage(key);
    ASSERT_NE(mark, nullptr) << key;
    EXPECT_EQ(mark->width, 64u);
    EXPECT_EQ(mark->height, 64u);
    EXPECT_EQ(mark->rgba.size(), 64u * 64 * 4);
    // The same pointer on a second call shows that the image is kept and shared, so callers do not
    // free it.
    EXPECT_EQ(markImage(key), mark) << "decoded once";
  }
  EXPECT_EQ(markImage("Claude"), nullptr);
  EXPECT_EQ(markImage(""), nullptr);
  EXPECT_FALSE(decodePng({}).has_value());
  // The signature of another image format: the data is refused by returning nothing, as with empty
  // input.
  const unsigned char notPng[] = {'G', 'I', 'F', '8', '9', 'a', 0, 0};
  EXPECT_FALSE(decodePng(notPng).has_value());
}

TEST(RenderFonts, FontFileFollowsTheFontsFolderThenWindirThenTheSystem) {
  platform::FakeSystem system;
  // Both variables are set at first so that the order of preference shows. The override folder
  // holds the files directly, whereas WINDIR gets a Fonts subfolder added.
  system.environment = {{"METERLY_FONTS_DIR", "/opt/f"}, {"WINDIR", "/win"}};
  EXPECT_EQ(fontFile(FontStyle::Regular, system), std::filesystem::path("/opt/f") / "segoeui.ttf");
  EXPECT_EQ(fontFile(FontStyle::Semibold, system), std::filesystem::path("/opt/f") / "seguisb.ttf");
  system.environment = {{"WINDIR", "/win"}};
  EXPECT_EQ(fontFile(FontStyle::Regular, system), std::filesystem::path("/win") / "Fonts" / "segoeui.ttf");
  EXPECT_EQ(fontFile(FontStyle::Semibold, system), std::filesystem::path("/win") / "Fonts" / "seguisb.ttf");
  system.environment.clear();
  EXPECT_EQ(fontFile(FontStyle::Regular, system), systemFontFile(FontStyle::Regular));
#ifdef _WIN32
  EXPECT_FALSE(systemFontFile(FontStyle::Regular).has_value());
#endif
}

TEST(RenderFonts, AFontsFolderWithoutTheFontsMeansNoTextEvenWhenWindowsHasThem) {
  const test::FontFolder fonts;
  if (!fonts.ready()) GTEST_SKIP() << "DejaVu fonts not readable at " << METERLY_TEST_FONTS_SOURCE;
  const test::TempDir empty;
  platform::FakeSystem system;
  // A Windows folder whose Fonts subfolder has both files.
  std::filesystem::create_directories(empty.path() / "win" / "Fonts");
  for (FontStyle style : {FontStyle::Regular, FontStyle::Semibold}) {
    std::filesystem::copy_file(fonts.path() / fontFileName(style), empty.path() / "win" / "Fonts" / fontFileName(style));
  }
  // The override points at an existing but empty folder while WINDIR has good copies, so any
  // fallback to Windows would make a font load and fail the test.
  system.environment = {{"METERLY_FONTS_DIR", pathToUtf8(empty.mkdir("none"))},
                        {"WINDIR", pathToUtf8(empty.path() / "win")}};
  for (FontStyle style : {FontStyle::Regular, FontStyle::Semibold}) {
    const auto file = fontFile(style, system);
    ASSERT_TRUE(file.has_value());
    const auto font = Font::fromFile(*file);
    // fontFile still names a path in the empty folder, and the absence is noticed on loading. A
    // null font is then valid input further on: drawing leaves no ink and the measured width is 0.
    EXPECT_EQ(font, nullptr);
    Canvas canvas(60, 20);
    drawText(canvas, font.get(), "abc", 12, 2, 15, kRed, 1);
    EXPECT_EQ(inkBox(canvas)[0], -1);
    EXPECT_EQ(measureText(font.get(), "abc", 12), 0);
  }
  // The counter-check: without the override the same copies load, so the failures above came from
  // the folder choice and not from bad files.
  system.environment.erase("METERLY_FONTS_DIR");
  EXPECT_NE(Font::fromFile(*fontFile(FontStyle::Regular, system)), nullptr);
}

// Text instead of font data, an empty file and a missing folder end alike in a null font.
TEST(RenderFonts, UnreadableOrDamagedFontFilesGiveNoFont) {
  const test::TempDir dir;
  dir.write("segoeui.ttf", "not a font at all, only text");
  dir.write("seguisb.ttf", "");
  EXPECT_EQ(loadFont(dir.path(), FontStyle::Regular), nullptr);
  EXPECT_EQ(loadFont(dir.path(), FontStyle::Semibold), nullptr);
  EXPECT_EQ(loadFont(dir.path() / "missing", FontStyle::Regular), nullptr);
}

class RenderText : public testing::Test {
 protected:
  void SetUp() override {
    // A skip or a failed assertion in SetUp keeps the test body from running, so the bodies can
    // use regular_ without checking it.
    if (!fonts_.ready()) GTEST_SKIP() << "DejaVu fonts not readable at " << METERLY_TEST_FONTS_SOURCE;
    regular_ = fonts_.load(FontStyle::Regular);
    ASSERT_NE(regular_, nullptr);
  }
  test::FontFolder fonts_;
  // Declared after fonts_, so it is destroyed before the folder it was loaded from.
  std::unique_ptr<Font> regular_;
};

// Widths scale linearly with the size, and the parts He and llo add up to the whole, so splitting
// a string there does not change its width.
TEST_F(RenderText, DrawnTextStaysWithinItsMeasureAndTheSizeSpansAscentToDescent) {
  const float width = measureText(regular_.get(), "Hello", 20);
  EXPECT_GT(width, 20);
  EXPECT_NEAR(measureText(regular_.get(), "Hello", 40), 2 * width, 1e-3);
  EXPECT_NEAR(measureText(regular_.get(), "He", 20) + measureText(regular_.get(), "llo", 20), width, 1e-3);
  EXPECT_EQ(measureText(regular_.get(), "", 20), 0);

  Canvas canvas(120, 40);
  drawText(canvas, regular_.get(), "Hello", 20, 10, 30, kRed, 1);
  const auto box = inkBox(canvas);
  EXPECT_GE(box[0], 10);
  EXPECT_LE(box[2], 10 + static_cast<int>(std::ceil(width)));
  EXPECT_LE(box[3], 30);  // no descenders in "Hello"
  // Capitals reach well above half the size but stay within the ascent, which is part of the size.
  EXPECT_GT(30 - box[1], 12);
  // The baseline is row 30, so 30 - box[1] is the height of the capital above it.
  EXPECT_LE(30 - box[1], 20);
}

TEST_F(RenderText, FractionalPenPositionsMoveTheCoverage) {
  Canvas whole(40, 30), half(40, 30);
  drawText(whole, regular_.get(), "l", 20, 10, 22, kRed, 1);
  drawText(half, regular_.get(), "l", 20, 10.5f, 22, kRed, 1);
  EXPECT_NE(toPremultipliedBgra(whole), toPremultipliedBgra(half));
  // The same glyph a whole pixel further right is the same picture shifted by one column.
  Canvas next(40, 30);
  drawText(next, regular_.get(), "l", 20, 11, 22, kRed, 1);
  // The last column is left out because its shifted partner would lie off the canvas.
  for (std::uint32_t y = 0; y < 30; ++y) {
    for (std::uint32_t x = 0; x + 1 < 40; ++x) ASSERT_FLOAT_EQ(alphaAt(whole, x, y), alphaAt(next, x + 1, y));
  }
}

TEST_F(RenderText, AMissingCharacterDrawsTheMissingGlyphAndAdvancesByIt) {
  const std::string missing = "\xF4\x8F\xBF\xBD";  // U+10FFFD, a private-use character no font maps
  const float notdef = measureText(regular_.get(), missing, 20);
  EXPECT_GT(notdef, 0);
  // The four UTF-8 bytes count as one missing character: the width is two a's plus one
  // placeholder, not four.
  EXPECT_NEAR(measureText(regular_.get(), "a" + missing + "a", 20), 2 * measureText(regular_.get(), "a", 20) + notdef,
              1e-3);
  Canvas canvas(40, 30);
  drawText(canvas, regular_.get(), missing, 20, 5, 22, kRed, 1);
  EXPECT_NE(inkBox(canvas)[0], -1);
}

TEST_F(RenderText, TheClipBandLimitsTextToItsRows) {
  Canvas canvas(80, 40);
  canvas.setClip(20, 25);
  // At size 20 on baseline 28 the H begins above row 20 and the tails of g and y go below row 24,
  // so the text crosses both edges of the band. Its end, 25, is exclusive, which makes 24 the last
  // inked row.
  drawText(canvas, regular_.get(), "Hgy", 20, 5, 28, kRed, 1);
  const auto box = inkBox(canvas);
  ASSERT_NE(box[0], -1);
  EXPECT_EQ(box[1], 20);
  EXPECT_EQ(box[3], 24);
}

}  // namespace
}  // namespace meterly
