#include "popover.hpp"

#include "popover_placement.hpp"
#include "refresh.hpp"

namespace meterly::shell {

namespace {

// Places the hidden popover beside `anchor` and shows it with the focus, refreshing when the data is old.
void showBeside(AppState& app, UiHost& host, const ScreenRect& window, const ScreenRect& anchor, MonotonicTime now) {
  app.trayRect.set(anchor);
  if (const auto placed = placePopover(anchor, host.monitors(), window.width, window.height)) {
    host.setPopoverRect(*placed);
  }
  app.popover.lock()->shownAt = now;
  host.showPopover();
  const auto last = app.lastRefresh.copy();
  if (!last || now - *last > kStaleOnOpen) startRefresh(app);
}

}  // namespace

void togglePopover(AppState& app, UiHost& host, const ScreenRect& anchor) {
  const auto window = host.popoverRect();
  if (!window) return;
  if (host.popoverVisible()) {
    host.hidePopover();
    return;
  }
  const MonotonicTime now = app.runtime().clock().monotonicNow();
  if (const auto hidden = app.popover.lock()->hiddenAt; hidden && now - *hidden < kReopenGuard) return;
  showBeside(app, host, *window, anchor, now);
}

void bringUpPopover(AppState& app, UiHost& host, const ScreenRect& anchor) {
  const auto window = host.popoverRect();
  if (!window) return;
  const MonotonicTime now = app.runtime().clock().monotonicNow();
  if (host.popoverVisible()) {
    // Already open: it keeps its place and gets the focus back.
    app.popover.lock()->shownAt = now;
    host.showPopover();
    return;
  }
  // No guard against reopening: the focus the start took (a terminal's) is no click on the icon.
  showBeside(app, host, *window, anchor, now);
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
