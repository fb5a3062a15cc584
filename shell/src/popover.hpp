#pragma once
// The popover window's life: opening and closing it from the tray icon or the widget, hiding it when it
// loses the focus, and keeping it beside its anchor when the page's height changes. All on the UI thread.
#include <chrono>

#include "app_state.hpp"
#include "host/host.hpp"

namespace meterly::shell {

// A click that takes the focus away from the popover hides it; the same click then reaches the tray icon
// and must not open it again at once.
inline constexpr std::chrono::milliseconds kReopenGuard{250};
// Just after it is shown, the window may report a focus loss while it settles: that is not the user's.
inline constexpr std::chrono::milliseconds kSettleGuard{400};
// Opening the popover refreshes when the last refresh is older than this.
inline constexpr std::chrono::seconds kStaleOnOpen{60};
// The width of a popover never yet placed beside an anchor, in logical pixels.
inline constexpr double kPopoverLogicalWidth = 360;

// Hides the popover when shown; otherwise (unless it was hidden less than kReopenGuard ago) places it beside
// `anchor`, shows it with the focus, and starts a refresh when the last one is more than kStaleOnOpen old.
void togglePopover(AppState& app, UiHost& host, const ScreenRect& anchor);

// Another start of the app asked for the popover: shown (with the focus) whatever it was, beside `anchor`
// when it was hidden.
void bringUpPopover(AppState& app, UiHost& host, const ScreenRect& anchor);

// The window lost the keyboard focus: hide it, unless it was shown less than kSettleGuard ago.
void popoverFocusLost(AppState& app, UiHost& host);

// The page's content is `logicalHeight` high: the window takes that height and stays beside its anchor (or,
// never placed yet, only takes kPopoverLogicalWidth × that size).
void fitPopover(AppState& app, UiHost& host, double logicalHeight);

}  // namespace meterly::shell
