#pragma once
// `meterly` without arguments: the desktop application (tray icon, popover, taskbar widget).
namespace meterly::app {

// Runs until the user quits; the exit code. Without a graphical session it says so in one line and
// answers 2; on Linux, where the desktop app is a module loaded first, a module that cannot be loaded is
// reported in one line with 1.
int runDesktop(const char* argv0);

#ifndef _WIN32
// `meterly --popover-process`: the popover's own process, which the desktop app starts with its socket as
// descriptor 3. The exit code.
int runPopoverProcess(const char* argv0);
#endif

#ifdef _WIN32
// The commands of this GUI program print to the console of whoever started them (or where their output was
// redirected).
void attachConsole();

// Whether standard error is a console that takes escape sequences (the progress line's). Behind meterly.com
// it is a pipe, and meterly.com says what the console beyond it takes.
bool errorTakesEscapes();
// The same for standard output (the report's colours).
bool outputTakesEscapes();
#endif

}  // namespace meterly::app
