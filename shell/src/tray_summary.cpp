#include "tray_summary.hpp"

#include <cmath>
#include <compare>
#include <cstdint>
#include <cstdio>

#include "app_state.hpp"
#include "util/text.hpp"
#include "render/tray_icon.hpp"

namespace meterly::shell {
namespace {

constexpr std::pair<std::string_view, std::string_view> kTooltipRows[] = {
    {window_id::kFiveHour, "sessão"},
    {window_id::kSevenDay, "semana"},
};

bool showsUsage(const Snapshot& s) { return s.status == SnapshotStatus::Ok || s.status == SnapshotStatus::Stale; }

bool contains(const std::vector<std::string>& list, std::string_view id) {
  for (const auto& x : list) {
    if (x == id) return true;
  }
  return false;
}

// Length in bytes of the UTF-8 sequence starting with this byte (1 for a stray byte).
std::size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

std::string roundedPercent(double percent) {
  const double r = std::nearbyint(percent);  // the default rounding mode sends exact halves to even
  if (r > -9.0e15 && r < 9.0e15) return std::to_string(static_cast<std::int64_t>(r));
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.0f", r);
  return buf;
}

std::string cutToScalars(const std::string& text, std::size_t limit) {
  std::size_t count = 0;
  std::size_t keepBytes = 0;  // bytes of the first limit − 1 scalars
  for (std::size_t i = 0; i < text.size(); i += sequenceLength(static_cast<unsigned char>(text[i]))) {
    ++count;
    if (count == limit) keepBytes = i;
    if (count > limit) return text.substr(0, keepBytes) + "…";
  }
  return text;
}

unsigned alertLevel(double usedPercent) {
  if (usedPercent >= 90) return 2;
  if (usedPercent >= 70) return 1;
  return 0;
}

TraySummary summarizeTray(const std::vector<Snapshot>& snapshots, const Settings& settings, std::size_t tooltipLimit) {
  bool favouritesApply = false;
  for (const auto& id : settings.favourites) favouritesApply = favouritesApply || contains(settings.enabled, id);

  const Snapshot* hotService = nullptr;
  const UsageWindow* hottest = nullptr;
  for (const auto& s : snapshots) {
    if (!showsUsage(s) || (favouritesApply && !contains(settings.favourites, s.id))) continue;
    for (const auto& w : s.windows) {
      if (w.id != window_id::kFiveHour && w.id != window_id::kSevenDay) continue;
      // Total order of doubles; on a tie the later window wins.
      if (!hottest || std::strong_order(w.usedPercent, hottest->usedPercent) >= 0) {
        hottest = &w;
        hotService = &s;
      }
    }
  }

  TraySummary summary;
  if (settings.alert && hottest) {
    summary.level = alertLevel(hottest->usedPercent);
  }

  std::string lines;
  for (const auto& s : snapshots) {
    if (!showsUsage(s)) continue;
    std::string pieces;
    for (const auto& [id, word] : kTooltipRows) {
      for (const auto& w : s.windows) {
        if (w.id != id) continue;
        if (!pieces.empty()) pieces += " · ";
        pieces += roundedPercent(w.usedPercent) + "% " + std::string(word);
        break;
      }
    }
    if (pieces.empty()) continue;
    if (!lines.empty()) lines += "\n";
    lines += std::string(s.name) + " " + pieces;
  }
  if (lines.empty()) lines = "Meterly";
  if (summary.level != 0) {
    lines = "Alerta: " + std::string(hotService->name) + " · " + toLowerUnicode(hottest->label) + " " +
            roundedPercent(hottest->usedPercent) + "%\n" + lines;
  }
  summary.tooltip = cutToScalars(lines, tooltipLimit);
  return summary;
}

namespace {

constexpr std::array<float, 3> kStill = {1, 1, 1};

// Draws what the tray mailbox holds, on the UI thread: a summary's tooltip, and the image drawn from the
// state of that moment, the level stored then and the still bars once the refresh is over. The summary and
// the animation's frames come from different threads, so a frame decided earlier could otherwise land after
// the summary and leave the tray in the previous level or with its bars mid-swing.
void drawTray(AppState& app, UiHost& ui) {
  const auto post = app.trayMailbox.take();
  if (!post || !ui.hasTrayIcon()) return;
  const auto level = static_cast<int>(app.alertLevelNow());
  drawTrayImage(ui, level, app.refreshing.load() ? post->bars : kStill);
  if (post->tooltip) ui.setTrayTooltip(*post->tooltip);
}

void postTray(AppState& app, const std::function<void(TrayPost&)>& change) {
  app.postLatest(app.trayMailbox, change, drawTray);
}

// Posts one frame of the busy animation.
void postBusyFrame(AppState& app, std::array<float, 3> bars) {
  postTray(app, [bars](TrayPost& post) { post.bars = bars; });
}

}  // namespace

void updateTray(AppState& app, const std::vector<Snapshot>& snapshots) {
  const TraySummary summary = summarizeTray(snapshots, app.settingsCopy(), app.host.tooltipLimit());
  // The level is the shell's from now on: the tray draws with the level stored when it draws.
  app.alertLevel.set(summary.level);
  postTray(app, [&](TrayPost& post) {
    post.tooltip = summary.tooltip;
    post.bars = kStill;
  });
}

void drawTrayImage(UiHost& ui, int level, std::array<float, 3> bars) {
  if (!ui.wantsEveryTraySize()) {
    ui.setTrayImage(renderTrayIcon(ui.primaryMonitorScale(), level, bars));
    return;
  }
  std::vector<RgbaImage> images;
  for (const int side : trayIconSides()) images.push_back(renderTrayIconAtSide(side, level, bars));
  ui.setTrayImages(images);
}

void redrawTray(AppState& app) {
  postTray(app, [](TrayPost&) {});
}

void trayBusyAnimation(AppState& app, std::stop_token stop) {
  const auto start = app.runtime().clock().monotonicNow();
  for (;;) {
    if (!app.refreshing.load()) {
      postBusyFrame(app, kStill);  // the still icon, in whatever level is stored when it is drawn
      return;
    }
    const float t = std::chrono::duration<float>(app.runtime().clock().monotonicNow() - start).count();
    postBusyFrame(app, trayBusyLevels(t));
    if (!app.deps.sleep(std::chrono::milliseconds(110), stop)) return;
  }
}

}  // namespace meterly::shell
