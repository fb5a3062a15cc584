#pragma once
// What both desktop apps build at start-up: the HTTP client and the runtime, the settings, the shell's state,
// and the wiring of the host's events to the shell.
#include <memory>
#include <string>

#include "app_state.hpp"
#include "host/desktop_events.hpp"
#include "settings/os_integration.hpp"
#include "settings/settings.hpp"

namespace meterly::app {

struct DesktopState {
  std::unique_ptr<OsIntegration> integration;
  std::unique_ptr<SettingsStore> store;
  std::unique_ptr<shell::AppState> app;
};

// Builds the state around `host`; nothing, with the reason in `error`, when the HTTP client cannot be made.
std::unique_ptr<DesktopState> makeDesktopState(shell::Host& host, std::string& error);

// The host's events, each handed to the shell: clicks toggle the popover, the menu refreshes or quits, the
// popover's focus loss hides it, the page's commands run. Each is called on the UI thread, with `ui`, and
// throws nothing.
shell::DesktopEvents shellEvents(shell::AppState& app, shell::UiHost& ui);

// The tray's first picture and the set-up step: hooks, then the background tasks.
void startDesktop(shell::AppState& app, shell::UiHost& ui);

}  // namespace meterly::app
