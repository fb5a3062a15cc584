// Installing an update on Linux: a copy the user unpacked into a folder of their own is replaced in place;
// one the package manager installed is left to the package manager.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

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

std::error_code lastError() { return {errno, std::generic_category()}; }

std::error_code writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return lastError();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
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

  // The new program goes to a temp file beside the old one, complete and flushed, and then takes its name in
  // one rename: a crash at any moment leaves one whole program there.
  std::random_device random;
  const fs::path temp = folder / (".meterly-update-" + std::to_string(random()));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
  if (fd < 0) return UpdateError{"Não foi possível gravar em " + pathToUtf8(folder) + ": " + platform::errorText(lastError()) + "."};
  std::error_code failed = writeAll(fd, *bytes);
  if (!failed && ::fchmod(fd, 0755) != 0) failed = lastError();
  if (!failed && ::fsync(fd) != 0) failed = lastError();
  if (::close(fd) != 0 && !failed) failed = lastError();
  if (!failed && ::rename(temp.c_str(), runningExecutable.c_str()) != 0) failed = lastError();
  if (failed) {
    ::unlink(temp.c_str());
    return UpdateError{"Não foi possível substituir " + pathToUtf8(runningExecutable) + ": " + platform::errorText(failed) + "."};
  }
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  std::error_code ignored;
  fs::remove(package, ignored);
  return Installed{runningExecutable};
}

}  // namespace meterly::update
