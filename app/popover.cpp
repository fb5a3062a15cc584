// `meterly --popover-process`, which only the desktop app runs: the popover's own process, on the socket the
// app hands it as descriptor 3. Built as a module of its own, the only one that loads WebKitGTK
// (desktop_loader.cpp carries and loads it as it does the desktop module).
#include <gtk/gtk.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "host/gtk/popover_view.hpp"

namespace {

constexpr int kSocket = 3;

int runPopover() {
  struct stat info {};
  if (fstat(kSocket, &info) != 0 || !S_ISSOCK(info.st_mode)) {
    std::cerr << "meterly: --popover-process é usado só pelo próprio aplicativo da bandeja\n";
    return 2;
  }
  // A name of its own in the process list, beside the tray's.
  prctl(PR_SET_NAME, "meterly-popover", 0, 0, 0);
  // The tray's windows and this one belong to one program for the window manager.
  g_set_prgname("meterly");
  gdk_set_allowed_backends("x11,*");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::cerr << "meterly: a janela precisa de uma sessão gráfica\n";
    return 2;
  }
  const int code = meterly::shell::runPopoverProcess(kSocket);
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace

// The module's one entry point, which the program looks up after loading it.
extern "C" __attribute__((visibility("default"))) int meterly_popover_main(const char*) { return runPopover(); }
