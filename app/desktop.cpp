// The desktop application on Linux: one GtkApplication per user session, the GTK host, the shell's state
// and its set-up step, and one main loop on the main thread. It is built as a module of its own, which the
// program carries inside itself and loads only when the desktop app starts (desktop_loader.cpp).
#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "desktop_state.hpp"
#include "host/gtk/gtk_host.hpp"
#include "popover.hpp"
#include "update/updater.hpp"

namespace meterly::app {
namespace {

constexpr const char* kApplicationId = "com.norvane.meterly";
constexpr const char* kNoDisplay =
    "meterly: a bandeja precisa de uma sessão gráfica, e não há nenhuma aqui; no terminal, use \"meterly status\".\n";

struct Desktop {
  const char* argv0 = "meterly";
  bool glDisabledHere = false;  // GDK_GL was set by this process, not by the user
  bool started = false;
  bool failed = false;
  std::unique_ptr<shell::GtkHost> host;
  std::unique_ptr<DesktopState> state;
};

bool haveDisplay() {
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

// What the popover's process runs: this program as it was started, even after an update replaced its file
// (the kernel keeps the running one), so both ends always speak the same version. Without /proc, the
// program by the name it was started with.
std::string popoverProgram(const char* argv0) {
  if (access("/proc/self/exe", X_OK) == 0) return "/proc/self/exe";
  if (gchar* found = g_find_program_in_path(argv0)) {
    std::string path = found;
    g_free(found);
    return path;
  }
  return argv0;
}

void startUp(GtkApplication* application, Desktop& desktop) {
  shell::PopoverLaunch popover{popoverProgram(desktop.argv0), {}};
  if (desktop.glDisabledHere) popover.unset.push_back("GDK_GL");
  desktop.host = std::make_unique<shell::GtkHost>(std::move(popover));
  std::string error;
  desktop.state = makeDesktopState(*desktop.host, error);
  if (!desktop.state) {
    std::cerr << "meterly: " << error << '\n';
    desktop.failed = true;
    g_application_quit(G_APPLICATION(application));
    return;
  }
  desktop.host->start(application, shellEvents(*desktop.state->app, *desktop.host));
  startDesktop(*desktop.state->app, *desktop.host);
  g_application_hold(G_APPLICATION(application));
}

void activate(GtkApplication* application, gpointer data) {
  auto& desktop = *static_cast<Desktop*>(data);
  if (!desktop.started) {
    desktop.started = true;
    try {
      startUp(application, desktop);
    } catch (const std::exception& e) {
      // Nothing thrown may unwind through GLib's signal emission: the start-up failed, and says why.
      std::cerr << "meterly: " << e.what() << '\n';
      desktop.failed = true;
      g_application_quit(G_APPLICATION(application));
    } catch (...) {
      std::cerr << "meterly: falha inesperada ao iniciar\n";
      desktop.failed = true;
      g_application_quit(G_APPLICATION(application));
    }
    return;
  }
  // Another `meterly` was started in this session: it asked this one to bring up its popover.
  if (!desktop.state) return;
  try {
    shell::bringUpPopover(*desktop.state->app, *desktop.host, desktop.host->trayAnchor());
  } catch (...) {
    // Nothing thrown may unwind through GLib's signal emission.
  }
}

int runDesktop(const char* argv0) {
  // A GTK 3 window can place itself only on X11; under Wayland, XWayland is preferred when it is there.
  gdk_set_allowed_backends("x11,*");
  // The tray and the widget draw with cairo alone. Left to itself, GDK looks for GL visuals when it opens
  // the display, which loads the GL driver (with software GL, Mesa's LLVM: 25 MiB held all day) for nothing.
  // The popover's process gets the variable as the user had it.
  const bool glDisabledHere = std::getenv("GDK_GL") == nullptr;
  if (glDisabledHere) setenv("GDK_GL", "disable", 1);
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
  desktop->argv0 = argv0;
  desktop->glDisabledHere = glDisabledHere;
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
  if (desktop->host && code == 0) {
    if (const auto next = desktop->host->restartWith()) {
      // An update replaced the program: this process becomes the new one. The application gave up its name
      // on the session bus when its loop ended, so the new program becomes the one instance.
      const std::string path = next->string();
      char* again[] = {const_cast<char*>(path.c_str()), nullptr};
      // The popover's process ends first (one left behind would never be reaped by the new program), and the
      // new program finds the environment as the user gave it.
      desktop->host->endPopover();
      if (desktop->glDisabledHere) unsetenv("GDK_GL");
      execv(path.c_str(), again);
      const int why = errno;
      // The old program was kept beside the new one for this: it takes its name back, and starts.
      const auto restored = update::restorePreviousProgram(update::Installed{*next, update::previousProgramPath(*next)});
      std::cerr << "meterly: could not start the updated program: " << std::strerror(why)
                << (restored ? "; the previous program could not be put back: " + *restored
                             : std::string("; the previous program is back"))
                << "\n";
      if (!restored) execv(path.c_str(), again);
      _exit(1);
    }
  }
  _exit(code);
}

}  // namespace
}  // namespace meterly::app

// The module's one entry point, which the program looks up after loading it.
extern "C" __attribute__((visibility("default"))) int meterly_desktop_main(const char* argv0) {
  return meterly::app::runDesktop(argv0);
}
