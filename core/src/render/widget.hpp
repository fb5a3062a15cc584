#pragma once
// The taskbar widget's picture: one favourite service at a time as a ring gauge with the service's mark in
// the middle, the percentage used of its main window and the time until that window resets (alternating
// with the next longer window when there is one), plus the animations between services and reset lines.
// Rendering keeps no state: every frame is drawn from its inputs.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/snapshot.hpp"
#include "util/time.hpp"
#include "render/fonts.hpp"

namespace meterly {

// The next longer window shown beside the main one.
struct WidgetSecond {
  std::string label;  // "7d" or "30d"
  double percent = 0;
  UtcTime reset{};

  bool operator==(const WidgetSecond&) const = default;
};

// One favourite service as the widget shows it.
struct WidgetItem {
  bool hasData = false;  // status ok or stale with at least one window
  double percent = 0;    // usedPercent of the main window (meaningful only with data)
  std::string id;
  std::string name;   // not drawn
  std::string label;  // "5h", "semana", "mês", the window's own label in lower case, "buscando" or "sem dados"
  std::optional<WidgetSecond> second;
  std::optional<UtcTime> reset;  // of the main window
  bool stale = false;

  bool operator==(const WidgetItem&) const = default;
};

// The items of the favourites that are also enabled, in favourites order.
std::vector<WidgetItem> buildWidgetItems(const std::vector<std::string>& favourites,
                                         const std::vector<std::string>& enabled,
                                         const std::vector<Snapshot>& snapshots);

// Colours of the taskbar's light or dark mode.
struct WidgetTheme {
  Rgb text;
  Rgb hot;
  float outerTrackAlpha;
  float innerTrackAlpha;
};
WidgetTheme widgetTheme(bool lightTaskbar);

// The thin inner ring of the second window.
struct WidgetInner {
  float fraction = 0;  // 0..1
  Rgb colour = 0;

  bool operator==(const WidgetInner&) const = default;
};

// What an item shows at a moment.
struct WidgetView {
  bool showArc = false;             // the main arc and the percentage are drawn
  double percent = 0;
  std::string line1;                // the percentage or an en dash
  std::string line2;                // reset time, label or state
  std::optional<std::string> line3; // the second window
  std::optional<WidgetInner> inner;
  float alpha = 1;                  // 1, or 0.45 when dimmed
  bool hot = false;                 // 90 % or more on fresh data
  Rgb ringColour = 0;

  bool operator==(const WidgetView&) const = default;
};

WidgetView deriveView(const WidgetItem& item, UtcTime now, const WidgetTheme& theme);

// The animation inputs of one frame.
struct WidgetAnim {
  bool pulseOn = false;
  float pulsePhase = 0;               // 0..1, progress of the current pulse
  std::optional<WidgetItem> previous; // the item being replaced during a change of service
  float progress = 1;                 // of that change, 1 at its end
  float rotation = 0;                 // 0 shows line 2, 1 line 3, between rolls; taken modulo 2
};

// The fonts a frame is drawn with.
struct WidgetFonts {
  const Font* regular = nullptr;
  const Font* semibold = nullptr;
};
WidgetFonts widgetFonts(FontSet& fonts);

// One frame as premultiplied BGRA, rows top to bottom.
struct WidgetImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> bgra;
};

// The widget is `height` pixels high at `scale` (the taskbar's DPI / 96, at least 1) and as wide as its
// longest line needs, never narrower than `minWidth`.
WidgetImage renderWidget(const WidgetItem& item, std::uint32_t height, float scale, bool lightTaskbar,
                         std::uint32_t minWidth, UtcTime now, const WidgetAnim& anim, const WidgetFonts& fonts);

}  // namespace meterly
