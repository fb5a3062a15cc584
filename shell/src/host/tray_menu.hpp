#pragma once
// The tray icon's menu, one table for every form a host shows it in (the Win32 menu; on Linux the menu a
// StatusNotifierItem host reads over D-Bus, the one ContextMenu pops up, and the XEmbed icon's).
#include <array>
#include <string_view>

#include "host/desktop_events.hpp"

namespace meterly::shell {

struct TrayMenuEntry {
  std::string_view id;     // the entry's name in the host's own terms (a D-Bus menu's, a test's)
  std::string_view label;  // as shown
  void (*choose)(const DesktopEvents& events);
};

inline constexpr std::array<TrayMenuEntry, 2> kTrayMenu{{
    {"refresh", "Atualizar",
     [](const DesktopEvents& events) {
       if (events.refreshChosen) events.refreshChosen();
     }},
    {"quit", "Sair do Meterly",
     [](const DesktopEvents& events) {
       if (events.quitChosen) events.quitChosen();
     }},
}};

}  // namespace meterly::shell
