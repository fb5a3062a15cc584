// Linux back end of the System seam: the profile is the home folder, roaming data is the XDG config folder,
// and there is no registry and no WSL.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "platform/system.hpp"

namespace meterly::platform {
namespace {

class NoRegistry final : public Registry {
 public:
  std::unique_ptr<RegistryKey> open(std::string_view, RegAccess) override { return nullptr; }
  std::unique_ptr<RegistryKey> create(std::string_view, std::error_code& error) override {
    error = std::make_error_code(std::errc::operation_not_supported);
    return nullptr;
  }
  std::error_code deleteTree(std::string_view) override {
    return std::make_error_code(std::errc::operation_not_supported);
  }
};

std::optional<std::filesystem::path> homeDir() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir) {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

class LinuxSystem final : public System {
 public:
  std::optional<std::string> env(std::string_view name) const override {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  }

  std::optional<std::filesystem::path> profileDir() const override { return homeDir(); }

  std::optional<std::filesystem::path> roamingAppDataDir() const override {
    // XDG: a relative XDG_CONFIG_HOME is invalid and ignored.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
      std::filesystem::path p(xdg);
      if (p.is_absolute()) return p;
    }
    if (auto home = homeDir()) return *home / ".config";
    return std::nullopt;
  }

  std::optional<std::filesystem::path> localStateDir() const override {
    // XDG: a relative XDG_STATE_HOME is invalid and ignored.
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg) {
      std::filesystem::path p(xdg);
      if (p.is_absolute()) return p;
    }
    if (auto home = homeDir()) return *home / ".local" / "state";
    return std::nullopt;
  }

  std::optional<std::filesystem::path> executablePath() const override {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return p;
  }

  Registry& registry() override { return registry_; }

  std::filesystem::path wslRoot(std::string_view distro) const override {
    return std::filesystem::path("\\\\wsl.localhost\\" + std::string(distro));
  }

 private:
  NoRegistry registry_;
};

}  // namespace

std::shared_ptr<System> sharedHostSystem() {
  // Shared with every runtime made over it, so background work that holds a runtime holds the system too.
  static const std::shared_ptr<System> system = std::make_shared<LinuxSystem>();
  return system;
}

System& hostSystem() { return *sharedHostSystem(); }

std::string_view programSuffix() { return ""; }

// Reloading the zone replaces the C library's zone data, which a conversion on another thread may be
// reading: the two never run at once.
namespace {
std::mutex& zoneMutex() {
  static auto* mutex = new std::mutex();  // never destroyed: background work may outlive main
  return *mutex;
}
}  // namespace

void followTimeZone() {
  std::lock_guard lock(zoneMutex());
  ::tzset();
}

bool toLocalCalendar(std::int64_t utcSeconds, std::tm& out) {
  const std::time_t t = static_cast<std::time_t>(utcSeconds);
  std::lock_guard lock(zoneMutex());
  return localtime_r(&t, &out) != nullptr;
}

}  // namespace meterly::platform
