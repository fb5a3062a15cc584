#pragma once
// What a desktop host reports to the application, on the UI thread: clicks on the tray icon and the widget,
// the menu's entries, the popover losing the focus, and the page's commands.
#include <functional>
#include <string>

#include "commands.hpp"
#include "host/host.hpp"

namespace meterly::shell {

struct DesktopEvents {
  std::function<void(const ScreenRect& anchor)> trayClicked;
  std::function<void(const ScreenRect& widget)> widgetClicked;
  // Another start of the app in this session asked for the popover.
  std::function<void(const ScreenRect& anchor)> anotherStart;
  std::function<void()> refreshChosen;
  std::function<void()> quitChosen;
  std::function<void()> popoverFocusLost;
  // The display's scale changed (a setting, or a move to a monitor of another scale).
  std::function<void()> scaleChanged;
  // What the widget is drawn for changed (the panel's height or scale, the desktop's shade, the system's
  // animations), from a host that says so (`Host::announcesDesktopChanges`).
  std::function<void()> desktopChanged;
  // A command from the page; `reply` may be called on any thread.
  std::function<void(const std::string& command, const Json& args, Reply reply)> command;
};

}  // namespace meterly::shell
