#include "desktop_state.hpp"

#include <utility>

#include "commands.hpp"
#include "net/http.hpp"
#include "platform/diagnostic_log.hpp"
#include "platform/system.hpp"
#include "popover.hpp"
#include "providers/dispatch.hpp"
#include "refresh.hpp"
#include "render/tray_icon.hpp"
#include "runtime/runtime.hpp"
#include "setup.hpp"
#include "tray_summary.hpp"
#include "update/updater.hpp"
#include "updates.hpp"

namespace meterly::app {

std::unique_ptr<DesktopState> makeDesktopState(shell::Host& host, std::string& error) {
  platform::System& system = platform::hostSystem();
  // The app's record of what happened, from its first step.
  if (const auto file = platform::diagnosticLogFile(system)) {
    platform::setDiagnosticLog(std::make_shared<platform::DiagnosticLog>(*file, platform::sharedSystemClock()));
    platform::diagnostic("início: Meterly " + std::string(shell::kAppVersion));
  }
  std::shared_ptr<HttpClient> http;
  try {
    http = makeHttpClient(httpOptionsFromEnvironment(system));
  } catch (const std::exception& e) {
    error = e.what();
    platform::diagnostic("falhou: o cliente HTTPS · " + error);
    return nullptr;
  }
  // Shared by the shell's state and by every piece of background work that uses it (log reads, abandoned
  // adapters), which hold it while they run.
  auto runtime = std::make_shared<Runtime>(platform::sharedHostSystem(), platform::sharedSystemClock(), http);
  // What the app counts and fetches is kept in the user's history database.
  enableUserHistory(*runtime);
  auto state = std::make_unique<DesktopState>();
  state->integration = makeOsIntegration(system);
  state->store = std::make_unique<SettingsStore>(system, *state->integration);
  const Settings settings = state->store->loadSettings();
  shell::ShellDeps deps{runtime, shell::realSleep(), {}, std::chrono::seconds(4), *state->store,
                        *state->integration};
  deps.dispatch.adapters = defaultAdapters();
  deps.updates = shell::makeUpdateService(http, update::updaterConfigFromBuild(system),
                                          system.executablePath().value_or(std::filesystem::path()));
  // This program runs: the old one an update kept for a restore goes, and so does what a killed update left.
  if (const auto exe = system.executablePath()) update::cleanUpAfterUpdate(*exe);
  state->app = std::make_unique<shell::AppState>(host, std::move(deps), settings);
  return state;
}

namespace {

// The host calls these from its toolkit's callbacks (GLib signals, window procedures): nothing the shell
// throws may unwind into the toolkit, so a failure ends the one event.
template <class Handler>
auto noThrow(Handler handler) {
  return [handler = std::move(handler)](auto&&... args) noexcept {
    try {
      handler(std::forward<decltype(args)>(args)...);
    } catch (...) {
    }
  };
}

}  // namespace

shell::DesktopEvents shellEvents(shell::AppState& app, shell::UiHost& ui) {
  shell::DesktopEvents events;
  events.trayClicked = noThrow([&app, &ui](const shell::ScreenRect& anchor) { shell::togglePopover(app, ui, anchor); });
  events.widgetClicked = noThrow([&app, &ui](const shell::ScreenRect& anchor) { shell::togglePopover(app, ui, anchor); });
  events.anotherStart = noThrow([&app, &ui](const shell::ScreenRect& anchor) { shell::bringUpPopover(app, ui, anchor); });
  events.refreshChosen = noThrow([&app] { shell::startRefresh(app); });
  events.quitChosen = noThrow([&ui] { ui.exit(0); });
  events.popoverFocusLost = noThrow([&app, &ui] { shell::popoverFocusLost(app, ui); });
  events.scaleChanged = noThrow([&app] { shell::redrawTray(app); });
  events.desktopChanged = noThrow([&app] { app.dataChanged(); });
  events.command = noThrow([&app](const std::string& command, const Json& args, shell::Reply reply) {
    shell::invokeCommand(app, command, args, std::move(reply));
  });
  return events;
}

void startDesktop(shell::AppState& app, shell::UiHost& ui) {
  shell::drawTrayImage(ui, 0, {1, 1, 1});
  ui.setTrayTooltip("Meterly");
  shell::startShell(app);
}

}  // namespace meterly::app
