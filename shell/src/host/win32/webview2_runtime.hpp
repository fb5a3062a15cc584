#pragma once
// Finding the installed WebView2 runtime the way the SDK's loader does, without the loader: the Evergreen
// runtime's install folder from EdgeUpdate's registry values (per machine, then per user), a version no older
// than the oldest the loaders accept, and the engine DLL for this processor beside it.
#include <string>

namespace meterly::shell::webview2 {

struct InstalledRuntime {
  std::wstring engine;  // the engine DLL's path
  std::string version;
  bool perUser = false;
};

inline constexpr char kRuntimeAbsent[] = "não está instalado";

struct RuntimeSearch {
  bool found = false;
  InstalledRuntime runtime;
  std::string reason;  // why none is usable, when not found
};

RuntimeSearch findInstalledRuntime();

// Where the runtime keeps the popover's profile: Meterly\WebView2 under the user's local application data
// (the runtime's default, beside the executable, may not be writable). Empty when the folder cannot be made.
std::wstring userDataFolder();

// Whether a dotted version ("120.0.2210.91") is at least `minimum`; false for anything that is not one.
bool versionAtLeast(const std::string& version, const std::string& minimum);

}  // namespace meterly::shell::webview2
