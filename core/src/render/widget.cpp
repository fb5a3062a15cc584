/*
 * Turns provider snapshots into widget items and draws one item per call as a ring gauge with
 * text. buildWidgetItems picks the windows to show, deriveView turns an item and the current time
 * into texts, colours and alphas, and renderWidget measures those texts, sizes the canvas and
 * paints it. During a change of service the previous item goes through deriveView as well, and one
 * eased progress value blends the two views in every animated layer. Painting order matters: the
 * badge gap erases rings already drawn, and the clip band set for the text must come after the
 * shapes.
 */
#include "render/widget.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "util/text.hpp"

namespace meterly {
namespace {

constexpr std::string_view kEnDash = "\xE2\x80\x93";
constexpr std::string_view kDot = " \xC2\xB7 ";  // " · "
constexpr Rgb kBadge = rgb(0xF5, 0x9C, 0x30);
constexpr Rgb kWhite = rgb(0xFF, 0xFF, 0xFF);
constexpr float kDimmed = 0.45f;
constexpr float kPi = std::numbers::pi_v<float>;

// The pointer refers into the vector, so it is valid only while the vector is neither changed nor
// destroyed. With duplicate ids the first window is returned.
const UsageWindow* findWindow(const std::vector<UsageWindow>& windows, std::string_view id) {
  const auto it = std::find_if(windows.begin(), windows.end(), [&](const UsageWindow& w) { return w.id == id; });
  return it == windows.end() ? nullptr : &*it;
}

// shortLabel compares against these exact words, so a changed text must be changed there too.
std::string mainLabel(const UsageWindow& w) {
  if (w.id == window_id::kFiveHour) return "5h";
  if (w.id == window_id::kSevenDay) return "semana";
  if (w.id == window_id::kMonth) return "mês";
  return toLowerUnicode(w.label);
}

// The short form of a main label beside a second window: "semana" is 7d and "mês" 30d.
std::string shortLabel(const std::string& label) {
  if (label == "semana") return "7d";
  if (label == "mês") return "30d";
  return label;
}

// The longer window to show beside the main one: candidates in order; the first that exists decides.
std::optional<WidgetSecond> secondWindow(const std::vector<UsageWindow>& windows, std::string_view mainId) {
  struct Candidate {
    std::string_view id, label;
  };
  static constexpr Candidate kAfterFiveHour[] = {{window_id::kSevenDay, "7d"}, {window_id::kMonth, "30d"}};
  static constexpr Candidate kAfterSevenDay[] = {{window_id::kMonth, "30d"}};
  // Stays empty when the main window is neither of the two below, so such an item gets no second
  // window.
  std::span<const Candidate> candidates;
  if (mainId == window_id::kFiveHour) candidates = kAfterFiveHour;
  if (mainId == window_id::kSevenDay) candidates = kAfterSevenDay;
  for (const Candidate& c : candidates) {
    const UsageWindow* w = findWindow(windows, c.id);
    if (!w) continue;
    // A window that exists without a reset time ends the search: after the five-hour window, a
    // seven-day one lacking a reset is not replaced by the month.
    if (!w->resetsAt) return std::nullopt;
    return WidgetSecond{std::string(c.label), w->usedPercent, *w->resetsAt};
  }
  return std::nullopt;
}

float clampFraction(double percent) {
  // std::clamp would pass NaN through to the ring geometry.
  if (std::isnan(percent)) return 0;
  return static_cast<float>(std::clamp(percent, 0.0, 100.0) / 100.0);
}

// The percentage as a whole number, an exact half going to the even neighbour.
std::string percentText(double percent) {
  // The text may go past 100 although the ring stops at full: 120 gives "120%" with a closed ring.
  // The upper limit also keeps the cast to int in range.
  const double p = std::isnan(percent) ? 0.0 : std::clamp(percent, 0.0, 999.0);
  double whole = std::floor(p);
  const double rest = p - whole;
  // 2.5 has the even whole 2 and stays "2%", while 3.5 has the odd whole 3 and becomes "4%".
  if (rest > 0.5 || (rest == 0.5 && std::fmod(whole, 2.0) != 0)) whole += 1;
  return std::to_string(static_cast<int>(whole)) + "%";
}

// Cubic ease in and out: 0.25 gives 4 * 0.015625 = 0.0625 and 0.75 gives 1 - 0.125 / 2 = 0.9375.
// Both halves meet at 0.5, so the motion has no jump. Input outside 0..1 is clamped and NaN counts
// as the start.
float smoothStep(float t) {
  const float p = std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, 1.0f);
  if (p < 0.5f) return 4 * p * p * p;
  const float q = 2 - 2 * p;
  return 1 - q * q * q / 2;
}

// Exact at both ends: t = 0 gives a and t = 1 gives b.
float lerp(float a, float b, float t) { return a * (1 - t) + b * t; }

Rgb lerpRgb(Rgb a, Rgb b, float t) {
  Rgb out = 0;
  // Blends the three colour bytes separately; mixing the packed number would carry from one
  // channel into the next.
  for (int shift = 0; shift <= 16; shift += 8) {
    const float from = static_cast<float>((a >> shift) & 0xFF), to = static_cast<float>((b >> shift) & 0xFF);
    const auto channel = static_cast<Rgb>(std::clamp(std::round(lerp(from, to, t)), 0.0f, 255.0f));
    out |= channel << shift;
  }
  return out;
}

// An arc as drawn: fraction, colour and alpha.
struct Arc {
  float fraction;
  Rgb colour;
  float alpha;
};

// The arc between the previous view's and the current's at eased progress e: interpolated when both have
// one, shrinking or growing when only one does.
std::optional<Arc> blendArcs(const std::optional<Arc>& from, const std::optional<Arc>& to, float e) {
  if (from && to) {
    return Arc{lerp(from->fraction, to->fraction, e), lerpRgb(from->colour, to->colour, e),
               lerp(from->alpha, to->alpha, e)};
  }
  // Only the fraction changes here; colour and alpha stay, so the arc winds back to the top
  // instead of fading.
  if (from) return Arc{from->fraction * (1 - e), from->colour, from->alpha};
  if (to) return Arc{to->fraction * e, to->colour, to->alpha};
  return std::nullopt;
}

// The inner ring between the two views: interpolated when both have one, like the main arc; when only one
// does, it keeps its fraction and fades out or in instead of shrinking or growing.
std::optional<Arc> fadeArcs(const std::optional<Arc>& from, const std::optional<Arc>& to, float e) {
  if (from && to) return blendArcs(from, to, e);
  if (from) return Arc{from->fraction, from->colour, from->alpha * (1 - e)};
  if (to) return Arc{to->fraction, to->colour, to->alpha * e};
  return std::nullopt;
}

}  // namespace

// Each enabled favourite yields one item, even without a snapshot or windows, so the caller can
// show its state. Items without usable data keep hasData false, which deriveView turns into a
// dimmed view.
std::vector<WidgetItem> buildWidgetItems(const std::vector<std::string>& favourites,
                                         const std::vector<std::string>& enabled,
                                         const std::vector<Snapshot>& snapshots) {
  std::vector<WidgetItem> items;
  for (const std::string& id : favourites) {
    if (std::find(enabled.begin(), enabled.end(), id) == enabled.end()) continue;
    WidgetItem item;
    item.id = id;
    const auto snap =
        std::find_if(snapshots.begin(), snapshots.end(), [&](const Snapshot& s) { return s.id == id; });
    if (snap == snapshots.end()) {
      const ProviderSpec* spec = ProviderRegistry::find(id);
      // An id unknown to the registry serves as its own name.
      item.name = spec ? std::string(spec->name) : id;
      // deriveView compares with this exact word to tell a pending fetch from missing data.
      item.label = "buscando";
      items.push_back(std::move(item));
      continue;
    }
    item.name = std::string(snap->name);
    item.stale = snap->status == SnapshotStatus::Stale;
    if (snap->windows.empty()) {
      item.label = "sem dados";
      items.push_back(std::move(item));
      continue;
    }
    // The five-hour window is preferred wherever it stands in the list; otherwise the first one
    // leads. The empty case has already left the loop, so front() is valid.
    const UsageWindow* main = findWindow(snap->windows, window_id::kFiveHour);
    if (!main) main = &snap->windows.front();
    item.label = mainLabel(*main);
    item.percent = main->usedPercent;
    item.reset = main->resetsAt;
    // With any other status the percentage and label are filled in all the same, but deriveView
    // ignores them for the text.
    item.hasData = snap->status == SnapshotStatus::Ok || snap->status == SnapshotStatus::Stale;
    if (item.hasData) item.second = secondWindow(snap->windows, main->id);
    items.push_back(std::move(item));
  }
  return items;
}

WidgetTheme widgetTheme(bool lightTaskbar) {
  if (lightTaskbar) return {rgb(0x14, 0x14, 0x16), rgb(0xD7, 0x00, 0x15), 0.13f, 0.10f};
  return {rgb(0xF5, 0xF5, 0xF7), rgb(0xFF, 0x45, 0x3A), 0.16f, 0.12f};
}

WidgetView deriveView(const WidgetItem& item, UtcTime now, const WidgetTheme& theme) {
  WidgetView view;
  view.percent = item.percent;
  const Rgb serviceColour = accentColour(item.id, theme.text);
  // A reset at exactly `now` already counts as passed.
  const bool resetPassed = item.reset && *item.reset <= now;
  if (!item.hasData) {
    view.line2 = item.label == "buscando" ? "buscando\xE2\x80\xA6" : "sem dados";
    view.alpha = kDimmed;
  } else {
    // Stale figures whose reset has passed describe a window that is over, so the arc, the
    // percentage and the second window are all withheld. Fresh data past its reset keeps its arc.
    const bool renewed = item.stale && resetPassed;
    // Old figures never raise the alert colour, even at 90 or above.
    view.hot = item.percent >= 90 && !item.stale;
    if (renewed) {
      view.line2 = "renovado";
    } else {
      view.line2 = item.reset ? formatCountdown(*item.reset, now) : item.label;
    }
    view.showArc = !renewed;
    if (item.second && !renewed) {
      const WidgetSecond& s = *item.second;
      view.line3 = s.label + std::string(kDot) + formatCountdown(s.reset, now);
      const bool secondHot = s.percent >= 90 && !item.stale;
      view.inner = WidgetInner{clampFraction(s.percent), secondHot ? theme.hot : serviceColour};
      if (item.reset && !resetPassed) {
        view.line2 = shortLabel(item.label) + std::string(kDot) + formatCountdown(*item.reset, now);
      }
    }
    view.alpha = renewed || item.stale ? kDimmed : 1.0f;
  }
  view.line1 = view.showArc ? percentText(item.percent) : std::string(kEnDash);
  view.ringColour = view.hot ? theme.hot : serviceColour;
  return view;
}

WidgetFonts widgetFonts(FontSet& fonts) {
  // The first call loads the fonts; either pointer may be null, and renderWidget copes with that.
  return {fonts.font(FontStyle::Regular), fonts.font(FontStyle::Semibold)};
}

WidgetImage renderWidget(const WidgetItem& item, std::uint32_t height, float scale, bool lightTaskbar,
                         std::uint32_t minWidth, UtcTime now, const WidgetAnim& anim, const WidgetFonts& fonts) {
  // NaN is tested first because a comparison inside std::max would not reliably replace it.
  const float s = std::isnan(scale) ? 1.0f : std::max(scale, 1.0f);
  const float h = static_cast<float>(height);
  const float c = h / 2;
  const WidgetTheme theme = widgetTheme(lightTaskbar);

  // 1. Views and the eased progress of a change of service.
  const WidgetView view = deriveView(item, now, theme);
  std::optional<WidgetView> prev;
  // Both views use the same time and theme, so only the items themselves differ during a change.
  if (anim.previous) prev = deriveView(*anim.previous, now, theme);
  const float e = smoothStep(anim.progress);

  // 2. Measure, size the canvas. Small text falls back to the semibold font when the regular one is missing.
  const Font* big = fonts.semibold;
  const Font* small = fonts.regular ? fonts.regular : fonts.semibold;
  const float bigSize = 15 * s, smallSize = 11.5f * s;
  float widest = measureText(big, view.line1, bigSize);
  widest = std::max(widest, measureText(small, view.line2, smallSize));
  if (view.line3) widest = std::max(widest, measureText(small, *view.line3, smallSize));
  // Text starts at 45 and keeps 8 free on its right, with at least 38 reserved for it. At scale 1,
  // texts 30 wide need 45 + 38 + 8 = 91 pixels, and texts 60.4 wide need 113.4, rounded up to 114.
  const auto needed = static_cast<std::uint32_t>(std::ceil(45 * s + std::max(widest, 38 * s) + 8 * s));
  Canvas canvas(std::max(minWidth, needed), height);

  const float rx = 21 * s, ry = c;
  const float outerR = 13 * s, outerT = 2.5f * s;
  // The inner ring begins 1.25 inside the outer band: at scale 1 its radius is 13 - 2.5 - 1.25 =
  // 9.25.
  const float innerR = outerR - outerT - 1.25f * s, innerT = 1.5f * s;

  // 3. Outer track.
  drawRing(canvas, rx, ry, outerR, outerT, 1, theme.text, theme.outerTrackAlpha);

  // 4. Main arc.
  const auto arcOf = [](const WidgetView& v) -> std::optional<Arc> {
    if (!v.showArc) return std::nullopt;
    return Arc{clampFraction(v.percent), v.ringColour, v.alpha};
  };
  const std::optional<Arc> arc = prev ? blendArcs(arcOf(*prev), arcOf(view), e) : arcOf(view);
  if (arc) drawRing(canvas, rx, ry, outerR, outerT, arc->fraction, arc->colour, arc->alpha);

  // 5. Pulse at the arc's tip.
  if (!prev && anim.pulseOn && arc) {
    const float phi = std::clamp(anim.pulsePhase, 0.0f, 1.0f);
    // Angles run clockwise from the top, hence sine for x and minus cosine for y: a fraction of
    // 0.25 puts the tip at the right. tipR is the middle of the 2.5 thick band.
    const float angle = arc->fraction * 2 * kPi;
    const float tipR = outerR - 1.25f * s;
    const float tx = rx + tipR * std::sin(angle), ty = ry - tipR * std::cos(angle);
    const float rest = 1 - phi;
    // The halo grows quickly, then slows while it fades: at phase 0.5 its radius is 1.25 + 3 *
    // 0.875 = 3.875 at scale 1. By phase 1 its alpha is 0.
    drawDisc(canvas, tx, ty, 1.25f * s + 3 * s * (1 - rest * rest * rest), arc->colour,
             0.45f * std::pow(rest, 1.6f) * arc->alpha);
    // The dot swells to 1.45 times its radius at mid phase and is back to normal at both ends, so
    // successive pulses join without a jump.
    drawDisc(canvas, tx, ty, 1.25f * s * (1 + 0.45f * std::sin(kPi * phi)), arc->colour, arc->alpha);
  }

  // 6. Inner ring of the second window.
  const auto innerOf = [](const WidgetView& v) -> std::optional<Arc> {
    if (!v.inner) return std::nullopt;
    return Arc{v.inner->fraction, v.inner->colour, v.alpha};
  };
  const std::optional<Arc> inner = prev ? fadeArcs(innerOf(*prev), innerOf(view), e) : innerOf(view);
  // The track is drawn at full strength if either view has a second window; only the arc on it
  // fades.
  const bool innerDrawn = view.inner || (prev && prev->inner);
  if (innerDrawn) {
    drawRing(canvas, rx, ry, innerR, innerT, 1, theme.text, theme.innerTrackAlpha);
    if (inner) drawRing(canvas, rx, ry, innerR, innerT, inner->fraction, inner->colour, 0.8f * inner->alpha);
  }

  // 7. Centre mark, flipping from the previous service's to the current one's during a change.
  const float markSide = innerDrawn ? 10.5f * s : 13 * s;
  const auto drawCentreMark = [&](const WidgetItem& it, const WidgetView& v, float w) {
    if (const RgbaImage* mark = markImage(it.id)) {
      drawMask(canvas, *mark, rx - w / 2, ry - markSide / 2, w, markSide, theme.text, v.showArc ? 0.9f : 0.4f);
    }
  };
  if (prev) {
    // The cosine narrows the old mark to nothing at e = 0.5, then widens the new one: e = 0.25
    // shows the old at 0.71 of its width, e = 0.75 the new at 0.71. Only the width changes, which
    // looks like a turning coin.
    const float k = std::cos(kPi * e);
    if (k > 0) {
      drawCentreMark(*anim.previous, *prev, k * markSide);
    } else {
      drawCentreMark(item, view, -k * markSide);
    }
  } else {
    drawCentreMark(item, view, markSide);
  }

  // 8. Badge: a clear gap cut through the rings, the orange disc and the application's mark.
  const float d = 13 * s * 1.02f * 0.70710677f;
  const float bx = rx + d, by = ry + d;
  const float gap = 7 * s;
  const auto gapTop = static_cast<std::int64_t>(std::floor(by - gap - 1));
  const auto gapBottom = static_cast<std::int64_t>(std::ceil(by + gap + 1));
  const auto gapLeft = static_cast<std::int64_t>(std::floor(bx - gap - 1));
  const auto gapRight = static_cast<std::int64_t>(std::ceil(bx + gap + 1));
  for (std::int64_t y = gapTop; y <= gapBottom; ++y) {
    for (std::int64_t x = gapLeft; x <= gapRight; ++x) {
      // The box around the gap can reach past the canvas, so this test must come before pixel().
      if (x < 0 || y < 0 || x >= canvas.width() || y >= canvas.height()) continue;
      const float dist = std::hypot(static_cast<float>(x) + 0.5f - bx, static_cast<float>(y) + 0.5f - by);
      if (dist >= gap + 0.5f) continue;
      // Multiplying alpha erases what is already painted: nothing remains within gap - 0.5, half
      // remains at the gap's radius, and all of it half a pixel further out. The disc, 5.5 against
      // 7, is drawn afterwards and leaves a clear rim of 1.5 at scale 1.
      canvas.pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y))[3] *=
          std::clamp(dist - gap + 0.5f, 0.0f, 1.0f);
    }
  }
  drawDisc(canvas, bx, by, 5.5f * s, kBadge, 1);
  if (const RgbaImage* appMark = markImage("mark")) {
    const float side = 8.25f * s;
    drawMask(canvas, *appMark, bx - side / 2, by - 0.3f * s - side / 2, side, side, kWhite, 1);
  }

  // 9. Line 1 above the split row; during a change the old text leaves upwards and the new comes up.
  const float textX = 45 * s;
  const auto split = static_cast<std::int32_t>(c - 0.5f * s);
  const float slide = 6 * s;
  const auto bigColour = [&](const WidgetView& v) { return v.hot ? theme.hot : theme.text; };
  // The two clip bands meet at the split row, so sliding text is cut off there instead of running
  // into the other line.
  canvas.setClip(std::numeric_limits<std::int32_t>::min(), split);
  const float base1 = c - 4 * s;
  if (!prev) {
    drawText(canvas, big, view.line1, bigSize, textX, base1, bigColour(view), view.alpha);
  } else {
    // Both texts travel 6 units upwards: the old one leaves its baseline as it fades, while the
    // new one starts 6 below and arrives at e = 1.
    drawText(canvas, big, prev->line1, bigSize, textX, base1 - slide * e, bigColour(*prev), (1 - e) * prev->alpha);
    drawText(canvas, big, view.line1, bigSize, textX, base1 + slide * (1 - e), bigColour(view), e * view.alpha);
  }

  // 10. Lines 2 and 3 from the split row down, rolling from one to the other.
  canvas.setClip(split, std::numeric_limits<std::int32_t>::max());
  const float base2 = c + 11 * s;
  const auto smallAlpha = [](const WidgetView& v) { return v.hot ? 0.9f : 0.62f; };
  // Rolls `out` into `in` at progress q. At q = 0.25 the old text is 1.5 units above the baseline
  // with 0.75 of its alpha, and the new one 4.5 below with 0.25.
  const auto roll = [&](const std::string& out, float outBase, const std::string& in, float inBase, float q) {
    if (1 - q > 0) drawText(canvas, small, out, smallSize, textX, base2 - slide * q, theme.text, (1 - q) * outBase);
    if (q > 0) drawText(canvas, small, in, smallSize, textX, base2 + slide * (1 - q), theme.text, q * inBase);
  };
  if (!prev) {
    float r = std::isfinite(anim.rotation) ? std::fmod(anim.rotation, 2.0f) : 0.0f;
    if (r < 0) r += 2;
    const std::string& line3 = view.line3 ? *view.line3 : view.line2;
    const bool second = r >= 1;
    if (second) r -= 1;
    roll(second ? line3 : view.line2, smallAlpha(view), second ? view.line2 : line3, smallAlpha(view), smoothStep(r));
  } else {
    roll(prev->line2, smallAlpha(*prev), view.line2, smallAlpha(view), e);
  }
  canvas.clearClip();

  // 11. The bytes a layered window takes.
  return {canvas.width(), canvas.height(), toPremultipliedBgra(canvas)};
}

}  // namespace meterly
