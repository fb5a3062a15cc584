/*
 * Turns starting with the system on or off and reads that setting back, through a registry value
 * on Windows or a desktop entry in the autostart folder on Linux; on Windows it also sets whether
 * the tray icon is promoted. Nothing is cached: each call looks at the registry or the file again,
 * so changes made elsewhere are seen. The setters return no value on success and a message for the
 * user on failure. On Linux the entry written must keep an Exec line and no hiding line, since the
 * reader looks for just those.
 */
#include "platform/os_integration.hpp"

#include <sstream>

#include "util/text.hpp"
#include "platform/files.hpp"

namespace meterly {

// ---- Windows: registry ------------------------------------------------------------------------------------

bool RegistryIntegration::startsWithSystem() {
  auto key = system_.registry().open(kRunKey, platform::RegAccess::Read);
  if (!key) return false;
  auto value = key->value(kRunValue);
  return value && value->asText().has_value();
}

std::optional<std::string> RegistryIntegration::setStartWithSystem(bool enabled) {
  std::error_code ec;
  auto key = system_.registry().create(kRunKey, ec);
  // A null key without an error code must still count as a failure, so io_error stands in for the
  // missing code.
  if (!key) return platform::errorText(ec ? ec : std::make_error_code(std::errc::io_error));
  if (enabled) {
    auto exe = system_.executablePath();
    if (!exe) return std::string("não foi possível obter o caminho do programa");
    if (auto error = key->setValue(kRunValue, platform::RegValue::string("\"" + pathToUtf8(*exe) + "\""))) {
      return platform::errorText(error);
    }
    return std::nullopt;
  }
  // A value that is already absent is the state asked for, so turning off twice succeeds.
  if (auto error = key->deleteValue(kRunValue); error && error != std::errc::no_such_file_or_directory) {
    return platform::errorText(error);
  }
  return std::nullopt;
}

PromoteResult RegistryIntegration::promoteTrayIcon(bool promote) {
  auto exe = system_.executablePath();
  if (!exe) return {false, "não foi possível obter o caminho do programa"};
  const std::string ownName = toLowerUnicode(pathToUtf8(exe->filename()));

  auto icons = system_.registry().open(kNotifyIconSettingsKey, platform::RegAccess::Read);
  if (!icons) return {false, "registro de ícones da bandeja não encontrado"};

  PromoteResult result;
  // The loop goes on after a match, so several records for the same file name are all set. A
  // failed write stops it, and found then tells whether an earlier record was already changed.
  for (const auto& name : icons->subkeys()) {
    auto record = icons->open(name, platform::RegAccess::ReadWrite);
    if (!record) continue;
    std::string path;
    if (auto value = record->value("ExecutablePath")) path = value->asText().value_or("");
    path = toLowerUnicode(path);
    // The path may start with a known-folder id ("{GUID}\meterly.exe") and use either slash.
    const auto cut = path.find_last_of("\\/");
    // Only the file name is compared, in lower case: "{GUID}\Meterly.exe" gives "meterly.exe". A
    // record without a text path yields an empty name and is passed over.
    const std::string fileName = cut == std::string::npos ? path : path.substr(cut + 1);
    if (fileName != ownName) continue;
    if (auto error = record->setValue("IsPromoted", platform::RegValue::dword(promote ? 1 : 0))) {
      return {result.found, platform::errorText(error)};
    }
    result.found = true;
  }
  return result;
}

// ---- Linux: XDG autostart ---------------------------------------------------------------------------------

std::optional<std::string> desktopExecLine(const std::string& program) {
  std::string quoted = "\"";
  for (char c : program) {
    // A line break would end the Exec line early and let the rest of the path be read as another
    // key.
    if (c == '\n' || c == '\r' || c == '\0') return std::nullopt;
    // Inside a quoted argument these four take a backslash...
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  // ...then the value as a whole escapes backslashes again, and '%' starts a field code.
  std::string value;
  // The path /opt/a$b%c is first quoted as "/opt/a\$b%c" and leaves here as "/opt/a\\$b%%c"; a
  // backslash in the path itself ends up as four.
  for (char c : quoted) {
    if (c == '\\') {
      value += "\\\\";
    } else if (c == '%') {
      value += "%%";
    } else {
      value.push_back(c);
    }
  }
  return "Exec=" + value;
}

namespace {
constexpr std::uintmax_t kMaxEntryBytes = 64 * 1024;  // an entry of ours is a few hundred bytes
}  // namespace

std::optional<std::filesystem::path> XdgIntegration::entryPath() const {
  auto config = system_.roamingAppDataDir();
  if (!config) return std::nullopt;
  return *config / "autostart" / "meterly.desktop";
}

bool XdgIntegration::startsWithSystem() {
  auto path = entryPath();
  if (!path) return false;
  // Read as settings.json is: a FIFO, a device or a link to one is no entry, and neither is a huge file;
  // nothing here may block or fill the memory.
  const auto text = platform::readRegularFile(*path, kMaxEntryBytes);
  if (!text) return false;
  std::istringstream file(*text);
  bool exec = false;
  bool hidden = false;
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The length check rejects an Exec line with nothing after the equals sign.
    if (line.starts_with("Exec=") && line.size() > 5) exec = true;
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") hidden = true;
  }
  // A hiding line wins over Exec wherever it stands in the file.
  return exec && !hidden;
}

std::optional<std::string> XdgIntegration::setStartWithSystem(bool enabled) {
  auto path = entryPath();
  if (!path) return std::string("pasta de configuração não encontrada");
  std::error_code ec;
  if (!enabled) {
    std::filesystem::remove(*path, ec);  // absent is not an error
    if (ec) return platform::errorText(ec);
    return std::nullopt;
  }
  auto exe = system_.executablePath();
  if (!exe) return std::string("não foi possível obter o caminho do programa");
  auto exec = desktopExecLine(pathToUtf8(*exe));
  if (!exec) return std::string("o caminho do programa não cabe numa entrada de início automático");
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return platform::errorText(ec);
  const std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Meterly\n"
      "Comment=Uso das suas assinaturas de IA\n" +
      *exec +
      "\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  // The whole entry is replaced, so a Hidden=true left in an older one goes away and
  // startsWithSystem then answers true.
  if (auto error = platform::writeFileAtomically(*path, entry)) return platform::errorText(error);
  return std::nullopt;
}

}  // namespace meterly
