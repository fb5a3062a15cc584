// The desktop application on Linux: one GtkApplication per user session, the GTK host, the shell's state
// and its set-up step, and one main loop on the main thread.
#include "desktop.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "app_state.hpp"
#include "commands.hpp"
#include "host/gtk/gtk_host.hpp"
#include "net/http.hpp"
#include "platform/system.hpp"
#include "popover.hpp"
#include "providers/dispatch.hpp"
#include "refresh.hpp"
#include "render/tray_icon.hpp"
#include "runtime/runtime.hpp"
#include "settings/os_integration.hpp"
#include "settings/settings.hpp"
#include "setup.hpp"

namespace meterly::app {
namespace {

constexpr const char* kApplicationId = "com.norvane.meterly";
constexpr const char* kNoDisplay =
    "meterly: a bandeja precisa de uma sessão gráfica, e não há nenhuma aqui; no terminal, use \"meterly status\".\n";

struct Desktop {
  bool started = false;
  bool failed = false;
  std::unique_ptr<shell::GtkHost> host;
  std::unique_ptr<OsIntegration> integration;
  std::unique_ptr<SettingsStore> store;
  std::unique_ptr<shell::AppState> state;
};

bool haveDisplay() {
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

void startUp(GtkApplication* application, Desktop& desktop) {
  platform::System& system = platform::hostSystem();
  std::shared_ptr<HttpClient> http;
  try {
    http = makeHttpClient(httpOptionsFromEnvironment(system));
  } catch (const std::exception& e) {
    std::cerr << "meterly: " << e.what() << '\n';
    desktop.failed = true;
    g_application_quit(G_APPLICATION(application));
    return;
  }
  // Never destroyed: log reads and abandoned adapters may still run while the process ends.
  auto* runtime = new std::shared_ptr<Runtime>(std::make_shared<Runtime>(system, platform::systemClock(), http));

  desktop.integration = makeOsIntegration(system);
  desktop.store = std::make_unique<SettingsStore>(system, *desktop.integration);
  const Settings settings = desktop.store->loadSettings();
  desktop.host = std::make_unique<shell::GtkHost>();
  shell::ShellDeps deps{*runtime, shell::realSleep(), {}, std::chrono::seconds(4), *desktop.store,
                        *desktop.integration};
  deps.dispatch.adapters = defaultAdapters();
  desktop.state = std::make_unique<shell::AppState>(*desktop.host, std::move(deps), settings);

  shell::AppState& app = *desktop.state;
  shell::GtkHost& host = *desktop.host;
  shell::DesktopEvents events;
  events.trayClicked = [&app](const shell::ScreenRect& anchor) { shell::togglePopover(app, anchor); };
  events.widgetClicked = [&app](const shell::ScreenRect& anchor) { shell::togglePopover(app, anchor); };
  events.refreshChosen = [&app] { shell::startRefresh(app); };
  events.quitChosen = [&host] { host.exit(0); };
  events.popoverFocusLost = [&app] { shell::popoverFocusLost(app); };
  events.command = [&app](const std::string& command, const Json& args, shell::Reply reply) {
    shell::invokeCommand(app, command, args, std::move(reply));
  };
  host.start(application, std::move(events));
  host.setTrayImage(renderTrayIcon(host.primaryMonitorScale(), 0, {1, 1, 1}));
  host.setTrayTooltip("Meterly");
  shell::startShell(app);
  g_application_hold(G_APPLICATION(application));
}

void activate(GtkApplication* application, gpointer data) {
  auto& desktop = *static_cast<Desktop*>(data);
  if (!desktop.started) {
    desktop.started = true;
    startUp(application, desktop);
    return;
  }
  // Another `meterly` was started in this session: it asked this one to bring up its popover.
  if (desktop.state) shell::togglePopover(*desktop.state, desktop.host->trayAnchor());
}

}  // namespace

int runDesktop(const char* argv0) {
  // A GTK 3 window can place itself only on X11; under Wayland, XWayland is preferred when it is there.
  gdk_set_allowed_backends("x11,*");
  if (!haveDisplay() || !gtk_init_check(nullptr, nullptr)) {
    std::cerr << kNoDisplay;
    return 2;
  }
  // One instance per session, through the application's name on the session bus; without a session bus
  // there is no one to ask, and the app runs on its own.
  GApplicationFlags flags = G_APPLICATION_DEFAULT_FLAGS;
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_object_unref(bus);
  } else {
    flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  }
  GtkApplication* application = gtk_application_new(kApplicationId, flags);
  auto* desktop = new Desktop();  // lives until the process ends
  g_signal_connect(application, "activate", G_CALLBACK(activate), desktop);
  char* args[] = {const_cast<char*>(argv0), nullptr};
  const int status = g_application_run(G_APPLICATION(application), 1, args);

  int code = status;
  if (desktop->failed) {
    code = 1;
  } else if (desktop->host) {
    code = status != 0 ? status : desktop->host->exitCode();
    if (status != 0) std::cerr << "error while running Meterly\n";
  }
  // Refreshes and log reads still running are not waited for: the process ends here, and the web view's
  // processes follow it.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace meterly::app
