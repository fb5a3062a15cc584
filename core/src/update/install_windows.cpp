// Installing an update on Windows: the verified installer runs in passive mode (its progress shows, it asks
// nothing); it closes this program, replaces it and starts the new build.
#include <windows.h>

#include "platform/system.hpp"
#include "update/updater.hpp"
#include "util/text.hpp"

namespace meterly::update {

namespace fs = std::filesystem;

std::string_view platformKey() { return "windows-x86_64"; }

std::optional<fs::path> defaultDownloadDir(platform::System& system) {
  if (auto local = system.env("LOCALAPPDATA"); local && !local->empty()) {
    return fs::path(utf8ToWide(*local)) / L"Meterly" / L"updates";
  }
  if (auto profile = system.profileDir()) return *profile / L"AppData" / L"Local" / L"Meterly" / L"updates";
  return std::nullopt;
}

InstallResult installPackage(const fs::path& package, const fs::path&) {
  std::wstring command = L"\"" + package.wstring() + L"\" /PASSIVE";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(package.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return UpdateError{"Não foi possível iniciar o instalador da atualização (erro " + std::to_string(GetLastError()) + ")."};
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return Installed{};
}

}  // namespace meterly::update
