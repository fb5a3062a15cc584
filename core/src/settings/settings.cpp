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

// Reading and writing of each type of field. A reader leaves the field alone and answers false for a value
// of another type.
bool readValue(const Json& v, std::vector<std::string>& out) {
  if (!v.is_array()) return false;
  std::vector<std::string> list;
  for (const auto& e : v) {
    if (!e.is_string()) return false;
    list.push_back(e.get<std::string>());
  }
  out = std::move(list);
  return true;
}

bool readValue(const Json& v, PinnedSources& out) {
  if (!v.is_object()) return false;
  PinnedSources map;
  for (const auto& [key, value] : v.items()) {
    if (!value.is_string()) return false;
    map[key] = value.get<std::string>();  // a key given twice: the last one counts
  }
  out = std::move(map);
  return true;
}

bool readValue(const Json& v, bool& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

bool readValue(const Json& v, std::uint32_t& out) {
  if (!v.is_number_unsigned()) return false;
  const auto n = v.get<std::uint64_t>();
  if (n > std::numeric_limits<std::uint32_t>::max()) return false;
  out = static_cast<std::uint32_t>(n);
  return true;
}

bool readValue(const Json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool readValue(const Json& v, std::optional<std::string>& out) {
  std::string text;
  if (!readValue(v, text)) return false;
  out = std::move(text);
  return true;
}

Json toValue(const PinnedSources& sources) {
  Json out = Json::object();
  for (const auto& [k, v] : sources) out[k] = v;  // the map keeps its keys in byte order
  return out;
}
template <class T>
Json toValue(const T& value) {
  return Json(value);
}

template <auto Member>
bool readField(const Json& v, Settings& s) {
  return readValue(v, s.*Member);
}
template <auto Member>
void writeField(const Settings& s, Json& out, std::string_view name) {
  out[std::string(name)] = toValue(s.*Member);
}

// One row per field, in the record's order (the file's and the array form's). The defaults are the
// initialisers of Settings. A new field goes at the end, after `pinned`, so that an older file in the array
// form keeps its meaning.
struct FieldRow {
  std::string_view name;
  bool (*read)(const Json&, Settings&);
  void (*write)(const Settings&, Json&, std::string_view);  // nothing: read, never written
};

constexpr FieldRow kFields[] = {
    {"enabled", readField<&Settings::enabled>, writeField<&Settings::enabled>},
    {"sources", readField<&Settings::sources>, writeField<&Settings::sources>},
    {"favorites", readField<&Settings::favourites>, writeField<&Settings::favourites>},
    {"widget", readField<&Settings::widget>, writeField<&Settings::widget>},
    {"widgetMotion", readField<&Settings::widgetMotion>, writeField<&Settings::widgetMotion>},
    {"rotateSecs", readField<&Settings::rotateSecs>, writeField<&Settings::rotateSecs>},
    {"trayPinned", readField<&Settings::trayPinned>, writeField<&Settings::trayPinned>},
    {"alert", readField<&Settings::alert>, writeField<&Settings::alert>},
    {"autostart", readField<&Settings::autostart>, writeField<&Settings::autostart>},
    {"theme", readField<&Settings::theme>, writeField<&Settings::theme>},
    {"pinned", readField<&Settings::pinned>, nullptr},
    {"notify", readField<&Settings::notify>, writeField<&Settings::notify>},
};

// Sets one field from its JSON value; null keeps the default. False for a value of the wrong type.
bool applyField(Settings& s, const FieldRow& field, const Json& v) { return v.is_null() || field.read(v, s); }

constexpr std::uintmax_t kMaxSettingsBytes = 1024 * 1024;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::optional<Settings> settingsFromJson(const Json& value) {
  Settings s;
  if (value.is_object()) {
    for (const auto& [key, v] : value.items()) {
      for (const auto& field : kFields) {
        if (field.name == key && !applyField(s, field, v)) return std::nullopt;
      }
      // A member that is not a field is skipped whatever its value.
    }
    return s;
  }
  if (value.is_array()) {
    if (value.size() > std::size(kFields)) return std::nullopt;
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
  Json value = parseJsonDocument(text.substr(start), noteKeys);
  if (value.is_discarded() || duplicate) return std::nullopt;
  return settingsFromJson(value);
}

Json settingsToJson(const Settings& s) {
  Json j = Json::object();
  for (const auto& field : kFields) {
    if (field.write) field.write(s, j, field.name);
  }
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
    // Only a regular file of a sensible size: a FIFO would block every command, a link to a device would
    // never end.
    if (auto text = platform::readRegularFile(*path, kMaxSettingsBytes)) {
      if (auto parsed = parseSettingsText(*text)) s = std::move(*parsed);
    }
  }
  if (s.pinned) {
    if (s.favourites.empty()) s.favourites.push_back(*s.pinned);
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
