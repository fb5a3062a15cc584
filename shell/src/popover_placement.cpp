/*
 * Computes the popover's rectangle in physical pixels. Both public functions look up the monitor
 * under the anchor's top-left point and return nothing without one, then share place. That helper
 * works in doubles and rounds only the final position, so width and height come back unchanged.
 */
#include "popover_placement.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace meterly::shell {
namespace {

const MonitorArea* monitorAt(std::span<const MonitorArea> monitors, int x, int y) {
  for (const auto& m : monitors) {
    const auto& b = m.bounds;
    // The right and bottom edges are exclusive: a monitor at 0, 1920 wide, holds 1919 but not
    // 1920. The sums are widened so that they cannot overflow int.
    if (x >= b.x && y >= b.y && static_cast<long long>(x) < static_cast<long long>(b.x) + b.width &&
        static_cast<long long>(y) < static_cast<long long>(b.y) + b.height) {
      return &m;
    }
  }
  return nullptr;
}

// Into [low, high]; when the range is empty (high < low) the high end, which is never before the work
// area's edge, wins.
double clampInto(double value, double low, double high) { return std::min(std::max(value, low), high); }

int toInt(double value) {
  const double rounded = std::round(value);
  // Clamped before the cast, since converting a double outside int's range is undefined.
  return static_cast<int>(std::clamp(rounded, static_cast<double>(std::numeric_limits<int>::min()),
                                     static_cast<double>(std::numeric_limits<int>::max())));
}

std::optional<ScreenRect> place(const ScreenRect& anchor, const MonitorArea& monitor, int width, int height) {
  const ScreenRect& area = monitor.workArea;
  const double w = width, h = height;
  const double m = 8 * monitor.scale;
  const double left = area.x, top = area.y;
  // With a work area 1920 wide at 0, scale 1 and a 360 wide window, x runs from 8 to 1552. If the
  // area is 300 wide, the high end of -68 is raised to 0 and wins over 8 in clampInto.
  const double xLow = left + m, xHigh = std::max(left + area.width - w - m, left);
  const double yLow = top + m, yHigh = std::max(top + area.height - h - m, top);
  const double x = clampInto(anchor.x + anchor.width / 2.0 - w / 2, xLow, xHigh);
  const bool below = anchor.y < top + h / 2;
  const double y = clampInto(below ? anchor.y + anchor.height + m : anchor.y - h - m, yLow, yHigh);
  return ScreenRect{toInt(x), toInt(y), width, height};
}

}  // namespace

std::optional<ScreenRect> placePopover(const ScreenRect& anchor, std::span<const MonitorArea> monitors, int width,
                                       int height) {
  const MonitorArea* monitor = monitorAt(monitors, anchor.x, anchor.y);
  if (!monitor) return std::nullopt;
  return place(anchor, *monitor, width, height);
}

std::optional<ScreenRect> placePopoverWithHeight(const ScreenRect& anchor, std::span<const MonitorArea> monitors,
                                                 int width, double logicalHeight) {
  const MonitorArea* monitor = monitorAt(monitors, anchor.x, anchor.y);
  if (!monitor) return std::nullopt;
  // A content height of 400 at scale 1.5 becomes 600; a negative one ends as 0.
  const double physical = std::round(logicalHeight * monitor->scale);
  const int height = static_cast<int>(std::clamp(physical, 0.0, static_cast<double>(std::numeric_limits<int>::max())));
  return place(anchor, *monitor, width, height);
}

}  // namespace meterly::shell
