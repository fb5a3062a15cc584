#pragma once
// The seam of the two settings carried out by the operating system: start with the system (`autostart`) and
// keeping the tray icon visible (`trayPinned`). Both back ends are written over the other seams (the registry,
// files), so the tests on Linux run the Windows one too; the build picks the one of its system.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system.hpp"

namespace meterly {

struct PromoteResult {
  bool found = false;                // at least one icon record of this program was changed
  std::optional<std::string> error;  // set when the operation failed
};

class OsIntegration {
 public:
  virtual ~OsIntegration() = default;
  // Whether the program starts when the user signs in. Never fails: anything unreadable is false.
  virtual bool startsWithSystem() = 0;
  // Turns start with the system on or off; the error text on failure. Turning off what is off succeeds.
  virtual std::optional<std::string> setStartWithSystem(bool enabled) = 0;
  // Shows (true) or hides (false) the tray icon outside the overflow area.
  virtual PromoteResult promoteTrayIcon(bool promote) = 0;
};

inline constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kRunValue = "Meterly";
inline constexpr std::string_view kNotifyIconSettingsKey = "Control Panel\\NotifyIconSettings";

// Windows: the Run value of the current user and the notification area's per-icon records.
class RegistryIntegration final : public OsIntegration {
 public:
  explicit RegistryIntegration(platform::System& system) : system_(system) {}
  bool startsWithSystem() override;
  std::optional<std::string> setStartWithSystem(bool enabled) override;
  PromoteResult promoteTrayIcon(bool promote) override;

 private:
  platform::System& system_;
};

// Linux: an XDG autostart entry, <config folder>/autostart/meterly.desktop, whose Exec is the quoted
// executable path. Desktops keep tray icons visible on their own: promotion finds no record.
class XdgIntegration final : public OsIntegration {
 public:
  explicit XdgIntegration(platform::System& system) : system_(system) {}
  bool startsWithSystem() override;
  std::optional<std::string> setStartWithSystem(bool enabled) override;
  PromoteResult promoteTrayIcon(bool) override { return {}; }

  std::optional<std::filesystem::path> entryPath() const;

 private:
  platform::System& system_;
};

// The Desktop Entry form of an Exec line running `program` with no arguments: quoted, with the characters
// special inside quotes and the value escapes applied. Nothing for a path that cannot be written on one line.
std::optional<std::string> desktopExecLine(const std::string& program);

// The integration of the machine this program runs on.
std::unique_ptr<OsIntegration> makeOsIntegration(platform::System& system);

}  // namespace meterly
