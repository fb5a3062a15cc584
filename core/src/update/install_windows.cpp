// Installing an update on Windows: the verified installer runs in passive mode (its progress shows, it asks
// nothing); it closes this program, replaces it and starts the new build.
#include <windows.h>

#include <algorithm>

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

InstallResult installPackage(const VerifiedPackage& package, const fs::path&, const UpdaterConfig& config) {
  if (config.downloadDir.empty()) return UpdateError{"Não há pasta de cache para gravar a atualização."};
  // The verified bytes go into a file made here and now, in the user's own folder, and run from there.
  std::error_code ec;
  fs::create_directories(config.downloadDir, ec);
  const fs::path file = config.downloadDir / utf8ToWide(package.fileName);
  fs::remove(file, ec);  // an earlier attempt's file is never run
  HANDLE out = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    return UpdateError{"Não foi possível gravar o instalador da atualização (erro " + std::to_string(GetLastError()) + ")."};
  }
  std::string_view rest = package.bytes;
  bool written = true;
  while (written && !rest.empty()) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1u << 20));
    written = WriteFile(out, rest.data(), chunk, &n, nullptr) && n > 0;
    rest.remove_prefix(n);
  }
  written = FlushFileBuffers(out) && written;
  CloseHandle(out);
  if (!written) {
    fs::remove(file, ec);
    return UpdateError{"Não foi possível gravar o instalador da atualização."};
  }
  std::wstring command = L"\"" + file.wstring() + L"\" /PASSIVE";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(file.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return UpdateError{"Não foi possível iniciar o instalador da atualização (erro " + std::to_string(GetLastError()) + ")."};
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return Installed{};
}

fs::path previousProgramPath(const fs::path& executable) { return executable; }

// The installer replaces the program itself; there is nothing of ours to put back or clean.
std::optional<std::string> restorePreviousProgram(const Installed&) { return std::string("o instalador cuida disso"); }

void cleanUpAfterUpdate(const fs::path&) {}

}  // namespace meterly::update
