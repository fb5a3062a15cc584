#pragma once
// The user's choices, kept in settings.json in the roaming application data folder.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_types.hpp"
#include "discovery/sources.hpp"
#include "platform/system.hpp"
#include "platform/os_integration.hpp"

namespace meterly {

struct Settings {
  std::vector<std::string> enabled;    // ids of the services to watch
  PinnedSources sources;               // per service id, a login folder chosen instead of the discovered ones
  std::vector<std::string> favourites;  // ids shown first, in order; they drive the tray alert
  bool widget = true;
  bool widgetMotion = true;
  std::uint32_t rotateSecs = 8;
  bool trayPinned = true;
  bool alert = true;
  bool autostart = false;
  std::string theme = "system";
  std::optional<std::string> pinned;  // earlier form of a single favourite: read, never written
  bool notify = true;                 // desktop notifications when a limit is about to run out

  bool operator==(const Settings&) const = default;
};

// Reads a settings record from a JSON value: an object (known members set fields, others are skipped) or an
// array (the fields in declaration order). Missing members and nulls mean the defaults; a value of another
// type makes the whole record invalid. The legacy `pinned` is kept as read.
std::optional<Settings> settingsFromJson(const Json& value);

// Reads settings.json's text strictly: valid UTF-8, an object or array after leading blanks, no member named
// twice, nothing but blanks after it. Any fault gives nothing.
std::optional<Settings> parseSettingsText(std::string_view text);

// The file's form: two-space indentation, one member per line, declaration order, `sources` keys in byte
// order, no `pinned`, no line break at the end.
std::string formatSettings(const Settings& settings);
Json settingsToJson(const Settings& settings);

class SettingsStore {
 public:
  SettingsStore(platform::System& system, OsIntegration& integration);

  // <roaming application data>/Meterly/settings.json, or nothing without that folder.
  std::optional<std::filesystem::path> settingsPath() const;

  // Never fails: a missing or damaged file gives the defaults. `pinned` becomes the only favourite when
  // there are none, and `autostart` is the real state of start with the system.
  Settings loadSettings() const;

  // Writes the whole record, then applies start with the system. Returns the error text on failure.
  std::optional<std::string> saveSettings(const Settings& settings) const;

  // Runs after the new file is written and before it replaces settings.json (a test seam).
  std::function<void()> beforeReplace;

 private:
  platform::System& system_;
  OsIntegration& integration_;
};

}  // namespace meterly
