/*
 * Follows usage data through the widget's stages: windows in a snapshot become items, an item
 * becomes a view of texts, colours and rings, and the item is drawn to pixels. The early tests
 * check each stage on plain values, while the drawing tests use deriveView to predict sizes and
 * compare whole images, single pixels and stored frames. Times are offsets from one fixed instant
 * that is also passed in as the present, so countdowns do not depend on the clock. The drawing
 * tests share a fixture that loads the fonts first and skips them when the fonts cannot be read.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "render/widget.hpp"
#include "support/font_folder.hpp"
#include "support/frames.hpp"

namespace meterly {
namespace {

using namespace std::chrono_literals;

// Noon UTC on 1 June 2025. The calendar day is turned into a duration since the epoch so that it
// can be added to a UtcTime.
const UtcTime kNow = UtcTime{} + std::chrono::sys_days{std::chrono::year{2025} / 6 / 1}.time_since_epoch() + 12h;
const WidgetTheme kDark = widgetTheme(false);
const WidgetTheme kLight = widgetTheme(true);

// resetIn counts from kNow, so a negative value is a reset already past, and nullopt leaves the
// window without one. An empty label falls back to the id, read from w.id because id has been
// moved from by then.
UsageWindow window(std::string id, double percent, std::optional<std::chrono::nanoseconds> resetIn,
                   std::string label = "") {
  UsageWindow w;
  w.id = std::move(id);
  w.label = label.empty() ? w.id : std::move(label);
  w.usedPercent = percent;
  if (resetIn) w.resetsAt = kNow + *resetIn;
  return w;
}

// The id must be one the registry knows, since the result of find is dereferenced unchecked. The
// order of the windows is kept, and it matters when the main window is picked.
Snapshot snapshot(std::string_view id, SnapshotStatus status, std::vector<UsageWindow> windows) {
  Snapshot s = newSnapshot(*ProviderRegistry::find(id), kNow);
  s.status = status;
  s.windows = std::move(windows);
  return s;
}

// Makes the snapshot's service both favourite and enabled, so exactly one item should come out.
// The check is an EXPECT because an ASSERT cannot be used in a function that returns a value; the
// empty item then avoids calling front() on an empty vector.
WidgetItem onlyItem(const Snapshot& s) {
  const auto items = buildWidgetItems({std::string(s.id)}, {std::string(s.id)}, {s});
  EXPECT_EQ(items.size(), 1u);
  return items.empty() ? WidgetItem{} : items.front();
}

TEST(WidgetCountdown, Texts) {
  struct Case {
    std::chrono::nanoseconds left;
    const char* text;
  };
  // Units are cut, not rounded, and at most two are shown. Under a minute, or in the past, the
  // text is "agora". Minutes after hours have two digits (2h 07m), a second unit of zero is left
  // out (3h), and from one day on minutes are dropped: 24h 30min has no whole hour left over, so
  // it gives "1d".
  static const Case cases[] = {
      {59s, "agora"},
      {59s + 999ms, "agora"},
      {0s, "agora"},
      {-5s, "agora"},
      {-3h, "agora"},
      {60s, "1m"},
      {45min + 59s, "45m"},
      {3h, "3h"},
      {3h + 59s, "3h"},
      {2h + 7min + 30s, "2h 07m"},
      {23h + 59min + 59s, "23h 59m"},
      {24h, "1d"},
      {24h + 30min, "1d"},
      {3 * 24h + 4h + 59min, "3d 4h"},
      {2 * 24h + 5h, "2d 5h"},
      {40 * 24h, "40d"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatCountdown(kNow + c.left, kNow), c.text) << c.left.count();
}

TEST(WidgetItems, FavouritesThatAreEnabledInFavouritesOrder) {
  const std::vector<Snapshot> snaps = {
      snapshot("claude", SnapshotStatus::Ok, {window("five_hour", 38, 2h)}),
      snapshot("codex", SnapshotStatus::Error, {}),
      snapshot("grok", SnapshotStatus::Ok, {}),
  };
  // The result follows the first list, not the snapshots. antigravity is a favourite but not
  // enabled, so it drops out; kimi is enabled but has no snapshot, so it stays as a placeholder.
  const auto items = buildWidgetItems({"kimi", "codex", "antigravity", "claude", "grok"},
                                      {"claude", "codex", "grok", "kimi"}, snaps);
  // An ASSERT, because the lines below index up to items[3].
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].id, "kimi");  // no snapshot yet
  EXPECT_EQ(items[0].name, "Kimi");
  EXPECT_EQ(items[0].label, "buscando");
  EXPECT_FALSE(items[0].hasData);
  EXPECT_EQ(items[1].id, "codex");
  EXPECT_EQ(items[1].name, "ChatGPT");
  EXPECT_EQ(items[1].label, "sem dados");
  EXPECT_FALSE(items[1].hasData);
  EXPECT_EQ(items[2].id, "claude");
  EXPECT_TRUE(items[2].hasData);
  EXPECT_EQ(items[2].label, "5h");
  EXPECT_EQ(items[2].percent, 38);
  EXPECT_EQ(items[2].reset, kNow + 2h);
  EXPECT_EQ(items[3].label, "sem dados");
  // With nothing enabled there is no item, even for a favourite that has a snapshot.
  EXPECT_TRUE(buildWidgetItems({"claude"}, {}, snaps).empty());
}

TEST(WidgetItems, MainWindowAndItsLabel) {
  struct Case {
    std::vector<UsageWindow> windows;
    SnapshotStatus status;
    const char* label;
    double percent;
    bool hasData, stale;
  };
  // five_hour is the main window wherever it stands in the list; otherwise the first window is,
  // which is why credits wins over month. Known ids get a fixed label, others their own label in
  // lower case. Error and Unconfigured still fill in label and percent, but hasData is false, so
  // readers must check it before using the percent.
  const Case cases[] = {
      {{window("seven_day", 10, 5h), window("five_hour", 20, 1h)}, SnapshotStatus::Ok, "5h", 20, true, false},
      {{window("seven_day", 10, 5h)}, SnapshotStatus::Ok, "semana", 10, true, false},
      {{window("month", 30, 5h)}, SnapshotStatus::Stale, "mês", 30, true, true},
      {{window("credits", 40, {}, "Créditos · Grok"), window("month", 1, 1h)}, SnapshotStatus::Ok, "créditos · grok",
       40, true, false},
      {{window("five_hour", 20, 1h)}, SnapshotStatus::Error, "5h", 20, false, false},
      {{window("five_hour", 20, 1h)}, SnapshotStatus::Unconfigured, "5h", 20, false, false},
  };
  for (const Case& c : cases) {
    const WidgetItem item = onlyItem(snapshot("grok", c.status, c.windows));
    EXPECT_EQ(item.label, c.label);
    EXPECT_EQ(item.percent, c.percent) << c.label;
    EXPECT_EQ(item.hasData, c.hasData) << c.label;
    EXPECT_EQ(item.stale, c.stale) << c.label;
  }
}

TEST(WidgetItems, SecondWindowSelection) {
  struct Case {
    const char* what;
    std::vector<UsageWindow> windows;
    SnapshotStatus status;
    std::optional<WidgetSecond> second;
  };
  // The second window depends on the main one: after five_hour comes seven_day, then month; after
  // seven_day only month; after month or another window, nothing. A seven_day that is present
  // without a reset ends the search instead of letting month take its place. Stale data keeps its
  // second window, failed data does not.
  const Case cases[] = {
      {"five_hour then seven_day",
       {window("five_hour", 38, 2h), window("seven_day", 71, 76h), window("month", 5, 100h)},
       SnapshotStatus::Ok,
       WidgetSecond{"7d", 71, kNow + 76h}},
      {"five_hour with only a month",
       {window("month", 12, 200h), window("five_hour", 38, 2h)},
       SnapshotStatus::Ok,
       WidgetSecond{"30d", 12, kNow + 200h}},
      {"seven_day without a reset stops the search",
       {window("five_hour", 38, 2h), window("seven_day", 71, {}), window("month", 5, 100h)},
       SnapshotStatus::Ok,
       std::nullopt},
      {"seven_day main with a month", {window("seven_day", 50, 2h), window("month", 9, 9h)}, SnapshotStatus::Ok,
       WidgetSecond{"30d", 9, kNow + 9h}},
      {"seven_day main alone", {window("seven_day", 50, 2h)}, SnapshotStatus::Ok, std::nullopt},
      {"month main", {window("month", 50, 2h), window("seven_day", 9, 9h)}, SnapshotStatus::Ok, std::nullopt},
      {"other main", {window("credits", 50, 2h), window("month", 9, 9h)}, SnapshotStatus::Ok, std::nullopt},
      {"stale keeps it", {window("five_hour", 38, 2h), window("seven_day", 71, 76h)}, SnapshotStatus::Stale,
       WidgetSecond{"7d", 71, kNow + 76h}},
      {"error has none", {window("five_hour", 38, 2h), window("seven_day", 71, 76h)}, SnapshotStatus::Error,
       std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(onlyItem(snapshot("claude", c.status, c.windows)).second, c.second) << c.what;
  }
}

TEST(WidgetView, FreshFiveHourWithSevenDayShowsBothLinesAndTheInnerRing) {
  const WidgetItem item = onlyItem(snapshot(
      "claude", SnapshotStatus::Ok, {window("five_hour", 38, 2h + 7min + 10s), window("seven_day", 71, 76h + 5min)}));
  const WidgetView view = deriveView(item, kNow, kDark);
  EXPECT_TRUE(view.showArc);
  EXPECT_EQ(view.line1, "38%");
  EXPECT_EQ(view.line2, "5h · 2h 07m");
  EXPECT_EQ(view.line3, "7d · 3d 4h");
  ASSERT_TRUE(view.inner.has_value());
  EXPECT_FLOAT_EQ(view.inner->fraction, 0.71f);
  EXPECT_EQ(view.inner->colour, accentColour("claude", 0));
  EXPECT_EQ(view.ringColour, accentColour("claude", 0));
  EXPECT_EQ(view.alpha, 1.0f);
  EXPECT_FALSE(view.hot);
}

TEST(WidgetView, States) {
  struct Case {
    const char* what;
    WidgetItem item;
    WidgetTheme theme;
    const char* line1;
    const char* line2;
    std::optional<std::string> line3;
    bool showArc, hot;
    float alpha;
    Rgb ring;
  };
  const Rgb claude = accentColour("claude", 0), codex = accentColour("codex", 0);
  // The values go in by position: hasData, percent, id, name, label, second, reset, stale. Keep
  // this order in mind when adding a row that builds an item directly.
  WidgetItem fresh{true, 38, "claude", "Claude", "5h", std::nullopt, kNow + 2h, false};
  // Changes a copy, so each row differs from fresh just in what its lambda sets, and no row
  // affects the next.
  const auto with = [&](auto change) {
    WidgetItem copy = fresh;
    change(copy);
    return copy;
  };
  // Without data the view is a dash at 0.45 alpha with no arc, whatever percent and label hold.
  // Percentages are shown rounded half to even (88.5 gives 88, 89.5 gives 90) and kept within 0 to
  // 999, but hot is decided on the raw value: 89.5 reads as 90% and is still not hot.
  const Case cases[] = {
      {"no snapshot yet", WidgetItem{false, 0, "kimi", "Kimi", "buscando", {}, {}, false}, kDark, "–", "buscando…",
       {}, false, false, 0.45f, accentColour("kimi", 0)},
      {"no data", WidgetItem{false, 0, "codex", "ChatGPT", "sem dados", {}, {}, false}, kDark, "–", "sem dados", {},
       false, false, 0.45f, codex},
      {"error with windows", WidgetItem{false, 50, "codex", "ChatGPT", "5h", {}, kNow + 1h, false}, kDark, "–",
       "sem dados", {}, false, false, 0.45f, codex},
      {"fresh", fresh, kDark, "38%", "2h", {}, true, false, 1, claude},
      {"reset passed on fresh data", with([](WidgetItem& i) { i.reset = kNow; }), kDark, "38%", "agora", {}, true,
       false, 1, claude},
      {"no reset shows the label", with([](WidgetItem& i) { i.reset.reset(); }), kDark, "38%", "5h", {}, true, false,
       1, claude},
      {"renewed", with([](WidgetItem& i) {
         // Stale data whose reset has passed describes a window that is over, so its percentage is
         // replaced by a dash. The second window goes too, although its own reset is still five
         // hours ahead.
         i.stale = true;
         i.reset = kNow - 1s;
         i.second = WidgetSecond{"7d", 95, kNow + 5h};
       }),
       kDark, "–", "renovado", {}, false, false, 0.45f, claude},
      {"stale at 95 is not hot", with([](WidgetItem& i) {
         // An old reading must not raise the alarm: 95 would be hot if fresh. The arc stays, since
         // the window has not ended, but it is dimmed.
         i.stale = true;
         i.percent = 95;
       }),
       kDark, "95%", "2h", {}, true, false, 0.45f, claude},
      {"hot", with([](WidgetItem& i) { i.percent = 90; }), kDark, "90%", "2h", {}, true, true, 1, kDark.hot},
      {"hot on a light taskbar", with([](WidgetItem& i) { i.percent = 97.2; }), kLight, "97%", "2h", {}, true, true,
       1, kLight.hot},
      {"89.5 rounds to 90 but is not hot", with([](WidgetItem& i) { i.percent = 89.5; }), kDark, "90%", "2h", {},
       true, false, 1, claude},
      {"88.5 rounds to the even 88", with([](WidgetItem& i) { i.percent = 88.5; }), kDark, "88%", "2h", {}, true,
       false, 1, claude},
      {"0.5 rounds to 0", with([](WidgetItem& i) { i.percent = 0.5; }), kDark, "0%", "2h", {}, true, false, 1, claude},
      {"1200 is capped", with([](WidgetItem& i) { i.percent = 1200; }), kDark, "999%", "2h", {}, true, true, 1,
       kDark.hot},
      {"negative shows 0", with([](WidgetItem& i) { i.percent = -3; }), kDark, "0%", "2h", {}, true, false, 1, claude},
      {"grok has no colour of its own", with([](WidgetItem& i) { i.id = "grok"; }), kLight, "38%", "2h", {}, true,
       false, 1, kLight.text},
      {"main reset passed keeps the plain countdown", with([](WidgetItem& i) {
         i.reset = kNow - 1min;
         i.second = WidgetSecond{"7d", 20, kNow + 30h};
       }),
       kDark, "38%", "agora", "7d · 1d 6h", true, false, 1, claude},
      {"semana beside a month", with([](WidgetItem& i) {
         // In a prefix the label "semana" is shortened to "7d", to match the "30d" below it. 300h
         // is 12 days and 12 hours.
         i.label = "semana";
         i.second = WidgetSecond{"30d", 20, kNow + 300h};
       }),
       kDark, "38%", "7d · 2h", "30d · 12d 12h", true, false, 1, claude},
  };
  for (const Case& c : cases) {
    const WidgetView view = deriveView(c.item, kNow, c.theme);
    EXPECT_EQ(view.line1, c.line1) << c.what;
    EXPECT_EQ(view.line2, c.line2) << c.what;
    EXPECT_EQ(view.line3, c.line3) << c.what;
    EXPECT_EQ(view.showArc, c.showArc) << c.what;
    EXPECT_EQ(view.hot, c.hot) << c.what;
    EXPECT_FLOAT_EQ(view.alpha, c.alpha) << c.what;
    EXPECT_EQ(view.ringColour, c.ring) << c.what;
    // The third line and the inner ring come from the same second window, so a view has both or
    // neither.
    EXPECT_EQ(view.inner.has_value(), c.line3.has_value()) << c.what;
  }
}

TEST(WidgetView, InnerRingIsHotOnlyOnFreshDataAtNinety) {
  struct Case {
    double second;
    bool stale;
    float fraction;
    bool hot;
  };
  // The fraction is clamped to 0..1, so 130 fills the ring and -4 leaves it empty. Heat starts at
  // 90 exactly and needs fresh data: 89.9 fresh and 95 stale both keep the service's colour.
  static constexpr Case cases[] = {
      {90, false, 0.9f, true}, {89.9, false, 0.899f, false}, {95, true, 0.95f, false}, {130, false, 1, true},
      {-4, false, 0, false},
  };
  for (const Case& c : cases) {
    // The main window stays at 10 percent, so a hot inner ring can only come from the second one.
    WidgetItem item{true, 10, "codex", "ChatGPT", "5h", WidgetSecond{"7d", c.second, kNow + 30h}, kNow + 1h, c.stale};
    const WidgetView view = deriveView(item, kNow, kDark);
    ASSERT_TRUE(view.inner.has_value()) << c.second;
    EXPECT_FLOAT_EQ(view.inner->fraction, c.fraction) << c.second;
    EXPECT_EQ(view.inner->colour, c.hot ? kDark.hot : accentColour("codex", 0)) << c.second;
  }
}

// Frames with the test's own fonts, so they never depend on the machine's.
class WidgetRender : public testing::Test {
 protected:
  void SetUp() override {
    // Skipping here, like a failed ASSERT below, keeps the test body from running, so the tests
    // can use both fonts without checking them.
    if (!fonts_.ready()) GTEST_SKIP() << "DejaVu fonts not readable at " << METERLY_TEST_FONTS_SOURCE;
    regular_ = fonts_.load(FontStyle::Regular);
    semibold_ = fonts_.load(FontStyle::Semibold);
    ASSERT_NE(regular_, nullptr);
    ASSERT_NE(semibold_, nullptr);
  }
  // Borrowed pointers, regular first and semibold second; they are valid only while the fixture
  // lives.
  WidgetFonts both() const { return {regular_.get(), semibold_.get()}; }

  // Declared before the fonts, so it is destroyed after them: members go in reverse order.
  test::FontFolder fonts_;
  std::unique_ptr<Font> regular_, semibold_;
};

WidgetItem claudeExample() {
  return WidgetItem{true, 38, "claude", "Claude", "5h", WidgetSecond{"7d", 71, kNow + 76h}, kNow + 2h + 7min, false};
}

// Whether any pixel in columns [x0, x1) has alpha.
bool inkInColumns(const WidgetImage& image, std::uint32_t x0, std::uint32_t x1) {
  for (std::uint32_t y = 0; y < image.height; ++y) {
    // The right edge is limited to the image's width, so a range past it reads nothing out of
    // bounds and simply finds no ink. The fourth byte of each pixel is alpha.
    for (std::uint32_t x = x0; x < std::min(x1, image.width); ++x) {
      if (image.bgra[(std::size_t{y} * image.width + x) * 4 + 3]) return true;
    }
  }
  return false;
}

TEST_F(WidgetRender, WidthIsTheLongestLineOrTheMinimum) {
  const WidgetItem item = claudeExample();
  const WidgetView view = deriveView(item, kNow, kDark);
  for (const float s : {1.0f, 1.5f, 2.0f}) {
    // The text column is as wide as its widest line, at least 38 scaled pixels: the percentage is
    // measured in semibold at 15, the small lines in regular at 11.5. Dereferencing line3 relies
    // on the example item having a second window.
    const float widest = std::max({measureText(semibold_.get(), view.line1, 15 * s),
                                   measureText(regular_.get(), view.line2, 11.5f * s),
                                   measureText(regular_.get(), *view.line3, 11.5f * s), 38 * s});
    // 45 scaled pixels lie left of the text and 8 right of it. The sum is rounded up, so a
    // fraction of a pixel never cuts the text.
    const auto expected = static_cast<std::uint32_t>(std::ceil(45 * s + widest + 8 * s));
    const auto h = static_cast<std::uint32_t>(48 * s);
    const WidgetImage image = renderWidget(item, h, s, false, 0, kNow, {}, both());
    EXPECT_EQ(image.width, expected) << s;
    EXPECT_EQ(image.height, h);
    EXPECT_EQ(image.bgra.size(), std::size_t{image.width} * h * 4);
    // The fifth argument is a minimum width: one above the natural width is used as it is.
    EXPECT_EQ(renderWidget(item, h, s, false, expected + 40, kNow, {}, both()).width, expected + 40);
  }
  // Without fonts the text measures nothing: the floor of 38 scaled pixels holds.
  EXPECT_EQ(renderWidget(item, 48, 1, false, 0, kNow, {}, {}).width, 91u);
  // Twice (45 + 38 + 8) is 182. The height stays at 48 here, so the width has to come from the
  // scale and not from the height.
  EXPECT_EQ(renderWidget(item, 48, 2, false, 0, kNow, {}, {}).width, 182u);
}

TEST_F(WidgetRender, SmallLinesFallBackToSemiboldAndWithoutFontsOnlyTheGaugeIsDrawn) {
  const WidgetItem item = claudeExample();
  const WidgetAnim anim{false, 0, std::nullopt, 1, 0.4f};
  const WidgetImage fallback = renderWidget(item, 48, 1, false, 0, kNow, anim, {nullptr, semibold_.get()});
  // Semibold in both places is what the fallback should amount to, so the two images must match
  // byte for byte.
  const WidgetImage allSemibold = renderWidget(item, 48, 1, false, 0, kNow, anim, {semibold_.get(), semibold_.get()});
  EXPECT_EQ(fallback.bgra, allSemibold.bgra);
  // Guards the comparison above: if the regular font made no visible difference, the match would
  // prove nothing.
  EXPECT_NE(fallback.bgra, renderWidget(item, 48, 1, false, 0, kNow, anim, both()).bgra);

  const WidgetImage bare = renderWidget(item, 48, 1, false, 0, kNow, anim, {});
  EXPECT_TRUE(inkInColumns(bare, 0, 45));
  // Text starts at column 45 at scale 1, so without fonts everything from there on must stay
  // transparent.
  EXPECT_FALSE(inkInColumns(bare, 45, bare.width));
  EXPECT_TRUE(inkInColumns(fallback, 45, fallback.width));
}

TEST_F(WidgetRender, EndOfAChangeOfServiceIsTheStillFrame) {
  const WidgetItem item = claudeExample();
  WidgetItem previous{true, 80, "codex", "ChatGPT", "5h", std::nullopt, kNow + 1h, false};
  WidgetAnim change;
  change.previous = previous;
  // previous is still set, but at progress 1 nothing of it may remain, or the picture would jump
  // when the animation is dropped.
  change.progress = 1;
  const WidgetImage still = renderWidget(item, 48, 1, false, 0, kNow, {}, both());
  EXPECT_EQ(renderWidget(item, 48, 1, false, 0, kNow, change, both()).bgra, still.bgra);
  change.progress = 0.5f;
  EXPECT_NE(renderWidget(item, 48, 1, false, 0, kNow, change, both()).bgra, still.bgra);
  // A rotation of two whole turns shows line 2 again.
  WidgetAnim rolled;
  rolled.rotation = 4;
  EXPECT_EQ(renderWidget(item, 48, 1, false, 0, kNow, rolled, both()).bgra, still.bgra);
  // A turn is two steps, one for each small line, so -1 must wrap to the same place as 1. A plain
  // remainder would leave it negative.
  rolled.rotation = -1;
  WidgetAnim third;
  third.rotation = 1;
  EXPECT_EQ(renderWidget(item, 48, 1, false, 0, kNow, rolled, both()).bgra,
            renderWidget(item, 48, 1, false, 0, kNow, third, both()).bgra);
}

TEST_F(WidgetRender, DuringAChangeOfServiceTheInnerRingFadesAtItsOwnFraction) {
  // At scale 2 and height 96 the ring centre is (42, 48) and the inner stroke's centre line has radius 17, 3
  // pixels thick. Pixel (58, 45) lies on it at 81 degrees, within a quarter; pixel (24, 47) at 272 degrees,
  // far past it. Both are clear of the outer ring, the centre mark and the badge's gap.
  const WidgetItem withSecond{true, 38, "claude", "Claude", "5h", WidgetSecond{"7d", 25, kNow + 76h}, kNow + 2h, false};
  const WidgetItem otherWithSecond{true, 60, "codex", "ChatGPT", "5h", WidgetSecond{"7d", 25, kNow + 50h}, kNow + 1h,
                                   false};
  const WidgetItem withoutSecond{true, 80, "codex", "ChatGPT", "5h", std::nullopt, kNow + 1h, false};
  // Cubic ease in and out, repeated here to predict the renderer's alpha: 0.2 gives 4 * 0.008 =
  // 0.032, 0.5 gives 0.5 and 0.8 gives 0.968. The arc's alpha of 0.8 is multiplied by this.
  const auto eased = [](float p) { return p < 0.5f ? 4 * p * p * p : 1 - std::pow(2 - 2 * p, 3.0f) / 2; };
  struct Case {
    const char* what;
    const WidgetItem* previous;
    const WidgetItem& current;
    float progress;
    float arcAlpha;  // the inner arc's own alpha at this progress
  };
  // The arc fades only when one side lacks a second window. When both have one it stays at 0.8
  // throughout, so passing between two such services does not make the ring blink.
  const Case cases[] = {
      {"no change", nullptr, withSecond, 0, 0.8f},
      {"fading in, early", &withoutSecond, withSecond, 0.2f, 0.8f * eased(0.2f)},
      {"fading in, half way", &withoutSecond, withSecond, 0.5f, 0.8f * eased(0.5f)},
      {"fading in, late", &withoutSecond, withSecond, 0.8f, 0.8f * eased(0.8f)},
      {"fading out, early", &withSecond, withoutSecond, 0.2f, 0.8f * (1 - eased(0.2f))},
      {"fading out, half way", &withSecond, withoutSecond, 0.5f, 0.8f * (1 - eased(0.5f))},
      {"fading out, late", &withSecond, withoutSecond, 0.8f, 0.8f * (1 - eased(0.8f))},
      {"both with a ring", &otherWithSecond, withSecond, 0.5f, 0.8f},
  };
  const float track = kDark.innerTrackAlpha;
  const auto alphaAt = [](const WidgetImage& image, std::uint32_t x, std::uint32_t y) {
    return int{image.bgra[(std::size_t{y} * image.width + x) * 4 + 3]};
  };
  for (const Case& c : cases) {
    WidgetAnim anim;
    if (c.previous) anim.previous = *c.previous;
    // Without a previous item there is no change to show, so progress is set to its finished value
    // and the row's 0 is not used.
    anim.progress = c.previous ? c.progress : 1;
    const WidgetImage image = renderWidget(c.current, 96, 2, false, 0, kNow, anim, both());
    // The arc is laid over the track, so the alphas combine as arc + track * (1 - arc). With the
    // arc at 0.4 that leaves 0.6 of the track's share.
    const int onArc = static_cast<int>(std::round(255 * (c.arcAlpha + track * (1 - c.arcAlpha))));
    // An arc that grew instead of fading would fail here: half way it would reach 45 degrees,
    // short of this pixel at 81.
    EXPECT_NEAR(alphaAt(image, 58, 45), onArc, 1) << c.what << ": the whole quarter, at the arc's alpha";
    // The track alone is expected at every progress, so it does not fade along with the arc.
    EXPECT_NEAR(alphaAt(image, 24, 47), std::round(255 * track), 1) << c.what << ": nothing past the quarter";
  }
}

TEST_F(WidgetRender, GoldenFrames) {
  const WidgetItem claude = claudeExample();
  // Both windows are at 90 or more on fresh data, so both rings are drawn in the hot colour.
  const WidgetItem codexHot{true, 94.6, "codex", "ChatGPT", "5h", WidgetSecond{"7d", 91, kNow + 50h}, kNow + 25min,
                            false};
  const WidgetItem waiting{false, 0, "kimi", "Kimi", "buscando", std::nullopt, std::nullopt, false};
  const WidgetItem staleGrok{true, 62, "grok", "Grok", "mês", std::nullopt, kNow + 300h, true};
  WidgetAnim pulse;
  pulse.pulseOn = true;
  pulse.pulsePhase = 0.3f;
  WidgetAnim rolling;
  rolling.rotation = 0.5f;
  WidgetAnim change;
  change.previous = codexHot;
  change.progress = 0.35f;
  // From a service without a second window: the inner ring fades in at its full fraction.
  WidgetAnim fadeIn;
  fadeIn.previous = WidgetItem{true, 80, "codex", "ChatGPT", "5h", std::nullopt, kNow + 1h, false};
  fadeIn.progress = 0.5f;
  // item and anim are references, so what a row names must outlive the array; the locals above do.
  struct Frame {
    const char* name;
    const WidgetItem& item;
    std::uint32_t height;
    float scale;
    bool light;
    const WidgetAnim& anim;
  };
  const WidgetAnim still;
  const Frame frames[] = {
      {"widget-100-dark-pulse", claude, 48, 1, false, pulse},
      {"widget-100-light-pulse", claude, 48, 1, true, pulse},
      {"widget-100-dark-hot", codexHot, 48, 1, false, still},
      {"widget-100-dark-waiting", waiting, 48, 1, false, still},
      {"widget-100-light-stale", staleGrok, 48, 1, true, still},
      {"widget-150-dark-rolling", claude, 72, 1.5f, false, rolling},
      {"widget-150-light-rolling", claude, 72, 1.5f, true, rolling},
      {"widget-150-dark-change", claude, 72, 1.5f, false, change},
      {"widget-150-light-change", claude, 72, 1.5f, true, change},
      {"widget-150-dark-fade-in", claude, 72, 1.5f, false, fadeIn},
  };
  for (const Frame& f : frames) {
    const WidgetImage image = renderWidget(f.item, f.height, f.scale, f.light, 0, kNow, f.anim, both());
    // The frame helpers work on RgbaImage, while the widget is drawn as premultiplied BGRA.
    const RgbaImage rgba = test::fromPremultipliedBgra(image.width, image.height, image.bgra);
    // Written before the comparison, so the frame is there to look at when it differs. The taskbar
    // colour goes only into this written picture; the golden check gets the image without it.
    test::writeFrame(f.name, rgba, f.light ? rgb(0xEE, 0xEE, 0xEE) : rgb(0x1C, 0x1C, 0x1C));
    // An empty string means a match, otherwise the text says what differs. The name selects the
    // golden, so renaming a row means renaming its stored frame.
    EXPECT_EQ(test::compareWithGolden(f.name, rgba), "") << f.name;
  }
}

}  // namespace
}  // namespace meterly
