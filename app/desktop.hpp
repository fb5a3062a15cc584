#pragma once
// `meterly` without arguments: the desktop application (tray icon, popover, taskbar widget).
namespace meterly::app {

// Runs until the user quits; the exit code. Without a graphical session it says so in one line and
// answers 2.
int runDesktop(const char* argv0);

}  // namespace meterly::app
