#pragma once
// The seams between the portable core and the operating system. Each facility is a small interface with one
// back end per OS (platform/linux, platform/windows) and in-memory fakes for tests (tests/support).
#include <chrono>
#include <ctime>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "util/time.hpp"

namespace meterly::platform {

// The file name ending of programs on this system (".exe" on Windows, nothing elsewhere).
std::string_view programSuffix();

// The machine's local wall-clock time at an instant, with the zone's rules in force then; false when the
// C library cannot convert it.
bool toLocalCalendar(std::int64_t utcSeconds, std::tm& out);

// Reloads the machine's time zone, so that conversions after it follow a zone changed since the process
// started (the C library otherwise keeps the zone it first read).
void followTimeZone();

// ---- Registry (the current user's hive) ---------------------------------------------------------------

enum class RegType : std::uint8_t { String, ExpandString, MultiString, Dword, Qword, Binary, Other };

// One typed registry value. Texts are UTF-8 here and UTF-16 in the registry.
struct RegValue {
  RegType type = RegType::Binary;
  std::string text;                  // String, ExpandString
  std::vector<std::string> strings;  // MultiString
  std::uint64_t number = 0;          // Dword, Qword
  std::vector<std::uint8_t> bytes;   // Binary, Other

  static RegValue string(std::string value);
  static RegValue dword(std::uint32_t value);
  static RegValue qword(std::uint64_t value);

  // The value read as a text: String and ExpandString as they are, MultiString joined with line feeds;
  // nothing for the other types.
  std::optional<std::string> asText() const;

  bool operator==(const RegValue&) const = default;
};

enum class RegAccess : std::uint8_t { Read, ReadWrite };

class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  // Names of the subkeys in index order; an index that cannot be read is skipped.
  virtual std::vector<std::string> subkeys() const = 0;
  // Opens a direct or deeper subkey ("a\\b"); nothing when it does not exist or cannot be opened.
  virtual std::unique_ptr<RegistryKey> open(std::string_view subkey, RegAccess access) const = 0;
  // Nothing when the value does not exist or cannot be read.
  virtual std::optional<RegValue> value(std::string_view name) const = 0;
  virtual std::error_code setValue(std::string_view name, const RegValue& value) = 0;
  // Deleting a value that does not exist fails with std::errc::no_such_file_or_directory.
  virtual std::error_code deleteValue(std::string_view name) = 0;
};

// The current user's hive (HKEY_CURRENT_USER). Paths use backslashes: "Software\\Microsoft\\...".
class Registry {
 public:
  virtual ~Registry() = default;
  virtual std::unique_ptr<RegistryKey> open(std::string_view path, RegAccess access = RegAccess::Read) = 0;
  // Opens the key for writing, creating it and any missing parents.
  virtual std::unique_ptr<RegistryKey> create(std::string_view path, std::error_code& error) = 0;
  // Deletes the key with all its subkeys and values.
  virtual std::error_code deleteTree(std::string_view path) = 0;
};

// ---- System ---------------------------------------------------------------------------------------------

class System {
 public:
  virtual ~System() = default;
  // The raw value of an environment variable, or nothing when it is not set (an empty value is set).
  virtual std::optional<std::string> env(std::string_view name) const = 0;
  // The user's profile folder (Windows: the known folder Profile; Linux: the home folder).
  virtual std::optional<std::filesystem::path> profileDir() const = 0;
  // Roaming application data (Windows: the known folder RoamingAppData; Linux: the XDG config folder).
  virtual std::optional<std::filesystem::path> roamingAppDataDir() const = 0;
  // The folder for state of this machine's that is no setting (Windows: the known folder LocalAppData;
  // Linux: the XDG state folder, ~/.local/state unless XDG_STATE_HOME names another).
  virtual std::optional<std::filesystem::path> localStateDir() const = 0;
  virtual std::optional<std::filesystem::path> executablePath() const = 0;
  virtual Registry& registry() = 0;
  // The folder the file system opens for the root of a WSL distribution. On Windows it is the same as the
  // display form "\\wsl.localhost\<name>"; tests map a distribution to a temp folder.
  virtual std::filesystem::path wslRoot(std::string_view distro) const = 0;
};

// The running machine's System (Linux or Windows back end), shared by the whole process.
std::shared_ptr<System> sharedHostSystem();
System& hostSystem();

// ---- Clock ---------------------------------------------------------------------------------------------

class Clock {
 public:
  virtual ~Clock() = default;
  virtual UtcTime utcNow() const = 0;
  // A monotonic clock for debounces, guards and deadlines.
  virtual std::chrono::steady_clock::time_point monotonicNow() const = 0;
};

// The real clocks.
std::shared_ptr<const Clock> sharedSystemClock();
const Clock& systemClock();

}  // namespace meterly::platform
