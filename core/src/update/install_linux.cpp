// Installing an update on Linux: a copy the user unpacked into a folder of their own is replaced in place;
// one the package manager installed is left to the package manager.
#include <unistd.h>

#include "platform/files.hpp"
#include "platform/system.hpp"
#include "update/updater.hpp"
#include "util/text.hpp"

namespace meterly::update {

namespace fs = std::filesystem;

std::string_view platformKey() { return "linux-x86_64"; }

std::optional<fs::path> defaultDownloadDir(platform::System& system) {
  if (auto cache = system.env("XDG_CACHE_HOME"); cache && !cache->empty() && cache->front() == '/') {
    return fs::path(*cache) / "meterly" / "updates";
  }
  if (auto home = system.profileDir()) return *home / ".cache" / "meterly" / "updates";
  return std::nullopt;
}

namespace {

// The package manager's folders: what lives there is updated through it, whoever may write there.
bool managedBySystem(const fs::path& executable) {
  const std::string path = executable.lexically_normal().string();
  if (path.starts_with("/usr/local/")) return false;
  return path.starts_with("/usr/") || path.starts_with("/opt/") || path.starts_with("/bin/") ||
         path.starts_with("/snap/");
}

}  // namespace

InstallResult installPackage(const fs::path& package, const fs::path& runningExecutable) {
  const fs::path folder = runningExecutable.parent_path();
  if (managedBySystem(runningExecutable) || ::access(folder.c_str(), W_OK) != 0) {
    return UpdateError{"Este Meterly foi instalado pelo sistema (" + pathToUtf8(runningExecutable) +
                       "); atualize-o pelo gerenciador de pacotes (por exemplo, \"sudo apt upgrade meterly\")."};
  }
  std::error_code why;
  const auto bytes = platform::readRegularFile(package, std::uintmax_t{1} << 30, &why);
  if (!bytes) return UpdateError{"Não foi possível ler o pacote baixado: " + platform::errorText(why) + "."};
  // The new program is written beside the old one, complete, executable and flushed, and then takes its name
  // in one rename: a crash at any moment leaves one whole program there.
  if (const auto failed = platform::writeFileAtomically(runningExecutable, *bytes, {}, true)) {
    return UpdateError{"Não foi possível substituir " + pathToUtf8(runningExecutable) + ": " +
                       platform::errorText(failed) + "."};
  }
  std::error_code ignored;
  fs::remove(package, ignored);
  return Installed{runningExecutable};
}

}  // namespace meterly::update
