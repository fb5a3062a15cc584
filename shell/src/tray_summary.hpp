#pragma once
// The tray's summary of the snapshots: an alert level that colours the icon and a tooltip listing each
// service's session and weekly usage.
#include <array>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "host/host.hpp"
#include "model/snapshot.hpp"
#include "settings/settings.hpp"

namespace meterly::shell {

class AppState;

struct TraySummary {
  unsigned level = 0;  // 0 normal, 1 warning (70 % and up), 2 critical (90 % and up)
  std::string tooltip;
  bool operator==(const TraySummary&) const = default;
};

// The alert level of one window's use: 0 below 70 %, 1 from 70 %, 2 from 90 %.
unsigned alertLevel(double usedPercent);

// A percentage rounded to a whole number, exact halves to the even neighbour, without a decimal point.
std::string roundedPercent(double percent);

// At most `limit` Unicode scalar values: a longer text keeps its first limit − 1 and ends in "…".
std::string cutToScalars(const std::string& text, std::size_t limit);

// The tooltip is cut to `tooltipLimit` characters (the host's).
TraySummary summarizeTray(const std::vector<Snapshot>& snapshots, const Settings& settings,
                          std::size_t tooltipLimit = Host::kWindowsTooltipLimit);

// Stores the level and has the UI thread set the still icon and the tooltip, when the tray icon exists.
void updateTray(AppState& app, const std::vector<Snapshot>& snapshots);

// Draws the tray icon at the level and bar heights given, at the size or sizes the host takes. UI thread.
void drawTrayImage(UiHost& ui, int level, std::array<float, 3> bars);

// Draws the icon again as it is (after a change of the display's scale, at the new one's size).
void redrawTray(AppState& app);

// Animates the icon's bars while `refreshing` is true, then restores the still icon. Each frame is drawn on
// the UI thread with the level stored at that moment, so the last image the tray gets is always the current
// level at rest, whichever of this task and updateTray posts last.
void trayBusyAnimation(AppState& app, std::stop_token stop);

}  // namespace meterly::shell
