// Installing an update on Linux: a copy the user unpacked into a folder of their own is replaced in place;
// one the package manager installed is left to the package manager.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/process.hpp"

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

namespace {

// The new program's file beside the old one while an update writes and tries it: the writer's process id
// tells a killed update's file (its writer gone) from a running one's.
std::string updateFilePrefix(const fs::path& executable) { return "." + executable.filename().string() + ".update-"; }

std::error_code writeAllTo(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return {errno, std::generic_category()};
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

fs::path previousProgramPath(const fs::path& executable) {
  return executable.parent_path() / ("." + executable.filename().string() + ".previous");
}

InstallResult installPackage(const VerifiedPackage& package, const fs::path& runningExecutable, const UpdaterConfig&) {
  const fs::path folder = runningExecutable.parent_path();
  if (managedBySystem(runningExecutable) || ::access(folder.c_str(), W_OK) != 0) {
    return UpdateError{"Este Meterly foi instalado pelo sistema (" + pathToUtf8(runningExecutable) +
                       "); atualize-o pelo gerenciador de pacotes (por exemplo, \"sudo apt upgrade meterly\")."};
  }
  const std::string where = pathToUtf8(runningExecutable);
  struct stat old {};
  if (::stat(runningExecutable.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) {
    return UpdateError{"Não foi possível ler o programa em " + where + "."};
  }
  // The new program keeps the old one's mode (0700 stays 0700), never a set-id bit.
  const mode_t mode = old.st_mode & 0777;

  // Written straight from the verified bytes into a file created here and now, beside the old program, so
  // the rename below is one step on one file system.
  const fs::path temp = folder / (updateFilePrefix(runningExecutable) + std::to_string(::getpid()));
  ::unlink(temp.c_str());  // this process's own, from an attempt that failed
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return UpdateError{"Não foi possível gravar o programa novo ao lado de " + where + ": " +
                       platform::errorText({errno, std::generic_category()}) + "."};
  }
  std::error_code error = writeAllTo(fd, package.bytes);
  if (!error && ::fchmod(fd, mode) != 0) error = {errno, std::generic_category()};
  if (!error && ::fsync(fd) != 0) error = {errno, std::generic_category()};
  if (::close(fd) != 0 && !error) error = {errno, std::generic_category()};
  if (error) {
    ::unlink(temp.c_str());
    return UpdateError{"Não foi possível gravar o programa novo ao lado de " + where + ": " + platform::errorText(error) + "."};
  }

  // Before it replaces anything, the new program must start and say it is the version offered.
  const auto outcome = platform::runProcess({temp.string(), {"--version"}, std::nullopt},
                                            std::chrono::steady_clock::now() + std::chrono::seconds(20));
  const std::string expected = "meterly " + package.version;
  if (outcome.kind != platform::ProcessOutcome::Kind::Exited || outcome.exitCode != 0 ||
      trimmed(outcome.standardOutput) != expected) {
    ::unlink(temp.c_str());
    const std::string said = trimmed(outcome.standardOutput).substr(0, 80);
    return UpdateError{"O programa novo não respondeu como a versão " + package.version +
                       (said.empty() ? std::string(" (não iniciou).") : " (disse \"" + said + "\").") +
                       " Nada foi trocado."};
  }

  // The old program stays beside the new one until the new one has started.
  const fs::path previous = previousProgramPath(runningExecutable);
  ::unlink(previous.c_str());
  if (::link(runningExecutable.c_str(), previous.c_str()) != 0) {
    const std::error_code why{errno, std::generic_category()};
    ::unlink(temp.c_str());
    return UpdateError{"Não foi possível guardar o programa atual antes de trocá-lo: " + platform::errorText(why) + "."};
  }
  if (::rename(temp.c_str(), runningExecutable.c_str()) != 0) {
    const std::error_code why{errno, std::generic_category()};
    ::unlink(temp.c_str());
    ::unlink(previous.c_str());
    return UpdateError{"Não foi possível substituir " + where + ": " + platform::errorText(why) + "."};
  }
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return Installed{runningExecutable, previous};
}

std::optional<std::string> restorePreviousProgram(const Installed& installed) {
  if (!installed.restartWith || !installed.previous) return std::string("não há programa anterior guardado");
  if (::rename(installed.previous->c_str(), installed.restartWith->c_str()) != 0) {
    return platform::errorText({errno, std::generic_category()});
  }
  return std::nullopt;
}

void cleanUpAfterUpdate(const fs::path& runningExecutable) {
  std::error_code ec;
  fs::remove(previousProgramPath(runningExecutable), ec);
  const std::string prefix = updateFilePrefix(runningExecutable);
  std::vector<fs::path> killed;
  for (fs::directory_iterator it(runningExecutable.parent_path(), ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || name.size() == prefix.size() || name.size() > prefix.size() + 10) continue;
    const std::string digits = name.substr(prefix.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const long pid = std::stol(digits);
    if (pid <= 0 || pid == ::getpid()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) killed.push_back(it->path());
  }
  for (const auto& path : killed) fs::remove(path, ec);
}

}  // namespace meterly::update
