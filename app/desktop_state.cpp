#include "desktop_state.hpp"

#include "commands.hpp"
#include "net/http.hpp"
#include "platform/system.hpp"
#include "popover.hpp"
#include "providers/dispatch.hpp"
#include "refresh.hpp"
#include "render/tray_icon.hpp"
#include "runtime/runtime.hpp"
#include "setup.hpp"
#include "update/updater.hpp"
#include "updates.hpp"

namespace meterly::app {

std::unique_ptr<DesktopState> makeDesktopState(shell::Host& host, std::string& error) {
  platform::System& system = platform::hostSystem();
  std::shared_ptr<HttpClient> http;
  try {
    http = makeHttpClient(httpOptionsFromEnvironment(system));
  } catch (const std::exception& e) {
    error = e.what();
    return nullptr;
  }
  // Never destroyed: log reads and abandoned adapters may still run while the process ends.
  auto* runtime = new std::shared_ptr<Runtime>(std::make_shared<Runtime>(system, platform::systemClock(), http));
  auto state = std::make_unique<DesktopState>();
  state->integration = makeOsIntegration(system);
  state->store = std::make_unique<SettingsStore>(system, *state->integration);
  const Settings settings = state->store->loadSettings();
  shell::ShellDeps deps{*runtime, shell::realSleep(), {}, std::chrono::seconds(4), *state->store,
                        *state->integration};
  deps.dispatch.adapters = defaultAdapters();
  deps.updates = shell::makeUpdateService(http, update::updaterConfigFromBuild(system),
                                          system.executablePath().value_or(std::filesystem::path()));
  state->app = std::make_unique<shell::AppState>(host, std::move(deps), settings);
  return state;
}

shell::DesktopEvents shellEvents(shell::AppState& app) {
  shell::DesktopEvents events;
  events.trayClicked = [&app](const shell::ScreenRect& anchor) { shell::togglePopover(app, anchor); };
  events.widgetClicked = [&app](const shell::ScreenRect& anchor) { shell::togglePopover(app, anchor); };
  events.refreshChosen = [&app] { shell::startRefresh(app); };
  events.quitChosen = [&app] { app.host.exit(0); };
  events.popoverFocusLost = [&app] { shell::popoverFocusLost(app); };
  events.command = [&app](const std::string& command, const Json& args, shell::Reply reply) {
    shell::invokeCommand(app, command, args, std::move(reply));
  };
  return events;
}

void startDesktop(shell::AppState& app) {
  app.host.setTrayImage(renderTrayIcon(app.host.primaryMonitorScale(), 0, {1, 1, 1}));
  app.host.setTrayTooltip("Meterly");
  shell::startShell(app);
}

}  // namespace meterly::app
