/*
 * Drives the popover window through UiHost and keeps in AppState what must outlast one call. A
 * toggle stores its anchor in trayRect, which later height changes read back, and stamps shownAt;
 * an accepted focus loss stamps hiddenAt, which the next toggle tests. Both stamps use the
 * monotonic clock, so a changed wall clock cannot stretch or cut the guards.
 */
#include "popover.hpp"

#include "popover_placement.hpp"
#include "refresh.hpp"

namespace meterly::shell {

void togglePopover(AppState& app, UiHost& host, const ScreenRect& anchor) {
  const auto window = host.popoverRect();
  if (!window) return;
  if (host.popoverVisible()) {
    host.hidePopover();
    return;
  }
  const MonotonicTime now = app.runtime().clock().monotonicNow();
  if (const auto hidden = app.popover.lock()->hiddenAt; hidden && now - *hidden < kReopenGuard) return;
  app.trayRect.set(anchor);
  if (const auto placed = placePopover(anchor, host.monitors(), window->width, window->height)) {
    host.setPopoverRect(*placed);
  }
  // Stamped before showPopover, so a focus loss reported while the window is still being shown
  // already falls within kSettleGuard.
  app.popover.lock()->shownAt = now;
  host.showPopover();
  const auto last = app.lastRefresh.copy();
  if (!last || now - *last > kStaleOnOpen) startRefresh(app);
}

void popoverFocusLost(AppState& app, UiHost& host) {
  const MonotonicTime now = app.runtime().clock().monotonicNow();
  {
    const auto times = app.popover.lock();
    if (times->shownAt && now - *times->shownAt < kSettleGuard) return;
    times->hiddenAt = now;
  }
  host.hidePopover();
}

void fitPopover(AppState& app, UiHost& host, double logicalHeight) {
  const auto window = host.popoverRect();
  if (!window) return;
  const auto anchor = app.trayRect.copy();
  if (!anchor) {
    host.resizePopoverLogical(kPopoverLogicalWidth, logicalHeight);
    return;
  }
  if (const auto placed = placePopoverWithHeight(*anchor, host.monitors(), window->width, logicalHeight)) {
    host.setPopoverRect(*placed);
  }
}

}  // namespace meterly::shell
