#include "settings/settings.hpp"

#include <array>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include "util/text.hpp"
#include "platform/files.hpp"

namespace meterly {
namespace {

constexpr std::array<std::string_view, 11> kFields = {
    "enabled", "sources", "favorites", "widget", "widgetMotion", "rotateSecs",
    "trayPinned", "alert", "autostart", "theme", "pinned",
};

bool readStrings(const Json& v, std::vector<std::string>& out) {
  if (!v.is_array()) return false;
  std::vector<std::string> list;
  for (const auto& e : v) {
    if (!e.is_string()) return false;
    list.push_back(e.get<std::string>());
  }
  out = std::move(list);
  return true;
}

bool readBool(const Json& v, bool& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

// Sets one field from its JSON value; null keeps the default. False for a value of the wrong type.
bool applyField(Settings& s, std::string_view name, const Json& v) {
  if (v.is_null()) return true;
  if (name == "enabled") return readStrings(v, s.enabled);
  if (name == "favorites") return readStrings(v, s.favorites);
  if (name == "sources") {
    if (!v.is_object()) return false;
    PinnedSources map;
    for (const auto& [key, value] : v.items()) {
      if (!value.is_string()) return false;
      map[key] = value.get<std::string>();  // a key given twice: the last one counts
    }
    s.sources = std::move(map);
    return true;
  }
  if (name == "widget") return readBool(v, s.widget);
  if (name == "widgetMotion") return readBool(v, s.widgetMotion);
  if (name == "trayPinned") return readBool(v, s.trayPinned);
  if (name == "alert") return readBool(v, s.alert);
  if (name == "autostart") return readBool(v, s.autostart);
  if (name == "rotateSecs") {
    if (!v.is_number_unsigned()) return false;
    const auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max()) return false;
    s.rotateSecs = static_cast<std::uint32_t>(n);
    return true;
  }
  if (name == "theme") {
    if (!v.is_string()) return false;
    s.theme = v.get<std::string>();
    return true;
  }
  if (name == "pinned") {
    if (!v.is_string()) return false;
    s.pinned = v.get<std::string>();
    return true;
  }
  return true;  // not a field: skipped whatever its value
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::optional<Settings> settingsFromJson(const Json& value) {
  Settings s;
  if (value.is_object()) {
    for (const auto& [key, v] : value.items()) {
      if (!applyField(s, key, v)) return std::nullopt;
    }
    return s;
  }
  if (value.is_array()) {
    if (value.size() > kFields.size()) return std::nullopt;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (!applyField(s, kFields[i], value[i])) return std::nullopt;
    }
    return s;
  }
  return std::nullopt;
}

std::optional<Settings> parseSettingsText(std::string_view text) {
  if (lossyUtf8(text) != text) return std::nullopt;
  std::size_t start = 0;
  while (start < text.size() && isBlank(text[start])) ++start;
  if (start == text.size() || (text[start] != '{' && text[start] != '[')) return std::nullopt;

  // A member of the record named twice is an error, not "the last one wins".
  bool duplicate = false;
  std::set<std::string> seen;
  const bool isObject = text[start] == '{';
  const Json::parser_callback_t noteKeys = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (isObject && depth == 1 && event == Json::parse_event_t::key) {
      if (!seen.insert(parsed.get<std::string>()).second) duplicate = true;
    }
    return true;
  };
  Json value = Json::parse(text.substr(start), noteKeys, /*allow_exceptions=*/false);
  if (value.is_discarded() || duplicate) return std::nullopt;
  return settingsFromJson(value);
}

Json settingsToJson(const Settings& s) {
  Json j = Json::object();
  j["enabled"] = s.enabled;
  Json sources = Json::object();
  for (const auto& [k, v] : s.sources) sources[k] = v;  // the map keeps its keys in byte order
  j["sources"] = std::move(sources);
  j["favorites"] = s.favorites;
  j["widget"] = s.widget;
  j["widgetMotion"] = s.widgetMotion;
  j["rotateSecs"] = s.rotateSecs;
  j["trayPinned"] = s.trayPinned;
  j["alert"] = s.alert;
  j["autostart"] = s.autostart;
  j["theme"] = s.theme;
  return j;
}

std::string formatSettings(const Settings& s) {
  return settingsToJson(s).dump(2, ' ', false, Json::error_handler_t::replace);
}

SettingsStore::SettingsStore(platform::System& system, OsIntegration& integration)
    : system_(system), integration_(integration) {}

std::optional<std::filesystem::path> SettingsStore::settingsPath() const {
  auto folder = system_.roamingAppDataDir();
  if (!folder) return std::nullopt;
  return *folder / "Meterly" / "settings.json";
}

Settings SettingsStore::loadSettings() const {
  Settings s;
  if (auto path = settingsPath()) {
    std::ifstream file(*path, std::ios::binary);
    if (file) {
      std::ostringstream buf;
      buf << file.rdbuf();
      if (!file.bad()) {
        if (auto parsed = parseSettingsText(buf.str())) s = std::move(*parsed);
      }
    }
  }
  if (s.pinned) {
    if (s.favorites.empty()) s.favorites.push_back(*s.pinned);
    s.pinned.reset();
  }
  s.autostart = integration_.startsWithSystem();
  return s;
}

std::optional<std::string> SettingsStore::saveSettings(const Settings& settings) const {
  const auto path = settingsPath();
  if (!path) return std::string("pasta de configuração não encontrada");
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return platform::errorText(ec);
  if (auto error = platform::writeFileAtomically(*path, formatSettings(settings), beforeReplace)) {
    return platform::errorText(error);
  }
  return integration_.setStartWithSystem(settings.autostart);
}

}  // namespace meterly
