#pragma once
// Where the popover goes beside its anchor (the tray icon, or the widget): a pure function of the anchor,
// the monitors and the window's size, so that every host places it the same way.
#include <optional>
#include <span>

#include "host/host.hpp"

namespace meterly::shell {

// The popover's outer rectangle for an anchor: on the monitor whose screen holds the anchor's top-left
// point (nothing without one), `width` × `height` physical pixels, centred on the anchor horizontally,
// above it when the anchor lies in the lower part of the work area (a bottom panel) and below it otherwise,
// 8 logical pixels from the anchor and from the work area's edges.
// When the work area is narrower (or lower) than the window plus the two margins, the window starts at the
// work area's left (or top) edge: its header and its start stay on the screen and only its far side
// overflows.
std::optional<ScreenRect> placePopover(const ScreenRect& anchor, std::span<const MonitorArea> monitors, int width,
                                       int height);

// The same with a new height in logical pixels (the page's content height), turned into physical pixels
// with the anchor's monitor's scale.
std::optional<ScreenRect> placePopoverWithHeight(const ScreenRect& anchor, std::span<const MonitorArea> monitors,
                                                 int width, double logicalHeight);

}  // namespace meterly::shell
