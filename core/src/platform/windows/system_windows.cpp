// Windows back end of the System seam: environment, known folders, the executable's path and the current
// user's registry through Win32.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "platform/windows/unique_handle.hpp"
#include "util/text.hpp"
#include "platform/system.hpp"

namespace meterly::platform {
namespace {

// ERROR_SUCCESS is 0 and gives an error_code that tests false, so success and failure alike can be
// passed through here.
std::error_code win32Error(LSTATUS status) { return {static_cast<int>(status), std::system_category()}; }

std::wstring toWide(std::string_view s) { return utf8ToWide(s); }
std::string fromWide(const wchar_t* s, std::size_t n) { return utf16ToUtf8(std::wstring_view(s, n)); }

// Splits REG_MULTI_SZ data (strings each ended by a NUL, then one more NUL) into its strings.
std::vector<std::string> splitMulti(const wchar_t* data, std::size_t chars) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // For the six units a NUL b c NUL NUL, i = 1 yields "a" and moves start to 2, i = 4 yields "bc"
  // and moves start to 5, and at i = 5 the string would be empty, which marks the end of the list.
  for (std::size_t i = 0; i < chars; ++i) {
    if (data[i] == L'\0') {
      if (i == start) break;
      out.push_back(fromWide(data + start, i - start));
      start = i + 1;
    }
  }
  // Data whose last string lacks its NUL leaves a tail: a NUL b c has start at 2 after the loop,
  // and "bc" is added here.
  if (start < chars && data[chars - 1] != L'\0') out.push_back(fromWide(data + start, chars - start));
  return out;
}

// Owns one open key: key_ closes the handle passed in when the object goes, so nothing else may
// close it. Keys opened from this one have handles of their own and stay usable after it is gone.
class WinKey final : public RegistryKey {
 public:
  explicit WinKey(HKEY key) : key_(key) {}
  WinKey(const WinKey&) = delete;
  WinKey& operator=(const WinKey&) = delete;

  std::vector<std::string> subkeys() const override {
    std::vector<std::string> names;
    wchar_t name[256];  // key names are at most 255 characters
    for (DWORD index = 0;; ++index) {
      // RegEnumKeyExW reads len as the room in the buffer, NUL included, and overwrites it with
      // the name's length without the NUL, so it has to be set back to 256 for each key.
      DWORD len = 256;
      const LSTATUS status = RegEnumKeyExW(key_.get(), index, name, &len, nullptr, nullptr, nullptr, nullptr);
      if (status == ERROR_NO_MORE_ITEMS) break;
      if (status != ERROR_SUCCESS) {
        if (index > 100000) break;  // a key that keeps failing must not loop for ever
        continue;
      }
      names.push_back(fromWide(name, len));
    }
    return names;
  }

  std::unique_ptr<RegistryKey> open(std::string_view subkey, RegAccess access) const override {
    HKEY child = nullptr;
    const REGSAM sam = access == RegAccess::Read ? KEY_READ : KEY_READ | KEY_WRITE;
    if (RegOpenKeyExW(key_.get(), toWide(subkey).c_str(), 0, sam, &child) != ERROR_SUCCESS) return nullptr;
    return std::make_unique<WinKey>(child);
  }

  std::optional<RegValue> value(std::string_view name) const override {
    const std::wstring wname = toWide(name);
    DWORD type = 0;
    DWORD size = 0;
    // Without a buffer the call reports just the type and size, so a missing value is found before
    // anything is allocated.
    if (RegQueryValueExW(key_.get(), wname.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    // The spare 4 bytes keep the buffer non-empty for a value of size 0; a null data pointer would
    // turn the next call into another size query.
    std::vector<BYTE> data(size + 4);
    LSTATUS status;
    for (int attempt = 0;; ++attempt) {
      DWORD got = static_cast<DWORD>(data.size());
      status = RegQueryValueExW(key_.get(), wname.c_str(), nullptr, &type, data.data(), &got);
      // The value can grow between the two calls. A buffer of 14 bytes then becomes 92, then 248,
      // and so on for at most four enlargements; the status of the fifth call stands.
      if (status == ERROR_MORE_DATA && attempt < 4) {
        data.resize(data.size() * 2 + 64);
        continue;
      }
      size = got;
      break;
    }
    if (status != ERROR_SUCCESS) return std::nullopt;
    RegValue v;
    const auto* wide = reinterpret_cast<const wchar_t*>(data.data());
    std::size_t chars = size / sizeof(wchar_t);
    switch (type) {
      case REG_SZ:
      case REG_EXPAND_SZ:
        // Stored strings may or may not carry their final NUL.
        while (chars > 0 && wide[chars - 1] == L'\0') --chars;
        v.type = type == REG_SZ ? RegType::String : RegType::ExpandString;
        v.text = fromWide(wide, chars);
        break;
      case REG_MULTI_SZ:
        v.type = RegType::MultiString;
        v.strings = splitMulti(wide, chars);
        break;
      case REG_DWORD:
        // The size is checked before the bytes are read as a number, because registry data may
        // have any length whatever its type says.
        if (size != 4) return std::nullopt;
        v.type = RegType::Dword;
        v.number = *reinterpret_cast<const DWORD*>(data.data());
        break;
      case REG_QWORD:
        if (size != 8) return std::nullopt;
        v.type = RegType::Qword;
        v.number = *reinterpret_cast<const std::uint64_t*>(data.data());
        break;
      default:
        v.type = type == REG_BINARY ? RegType::Binary : RegType::Other;
        v.bytes.assign(data.begin(), data.begin() + size);
        break;
    }
    return v;
  }

  std::error_code setValue(std::string_view name, const RegValue& v) override {
    const std::wstring wname = toWide(name);
    std::vector<BYTE> data;
    DWORD type = REG_BINARY;
    // Appends the text with its NUL, because RegSetValueExW counts the terminator in the size of
    // string data: "ab" adds 3 units, 6 bytes.
    auto putWide = [&](const std::wstring& w) {
      const auto* p = reinterpret_cast<const BYTE*>(w.c_str());
      data.insert(data.end(), p, p + (w.size() + 1) * sizeof(wchar_t));
    };
    switch (v.type) {
      case RegType::String:
      case RegType::ExpandString:
        type = v.type == RegType::String ? REG_SZ : REG_EXPAND_SZ;
        putWide(toWide(v.text));
        break;
      case RegType::MultiString:
        type = REG_MULTI_SZ;
        for (const auto& s : v.strings) putWide(toWide(s));
        // An empty string contributes just its NUL, the one that ends the whole list: "a" and "bc"
        // make 2 + 3 + 1 = 6 units, the layout splitMulti takes apart.
        putWide(std::wstring());
        break;
      case RegType::Dword: {
        type = REG_DWORD;
        const auto d = static_cast<DWORD>(v.number);
        const auto* p = reinterpret_cast<const BYTE*>(&d);
        data.assign(p, p + sizeof d);
        break;
      }
      case RegType::Qword: {
        type = REG_QWORD;
        const std::uint64_t q = v.number;
        const auto* p = reinterpret_cast<const BYTE*>(&q);
        data.assign(p, p + sizeof q);
        break;
      }
      // Both kinds are stored as REG_BINARY, so a value that was read as Other does not get its
      // former type back when written.
      case RegType::Binary:
      case RegType::Other:
        type = REG_BINARY;
        data.assign(v.bytes.begin(), v.bytes.end());
        break;
    }
    return win32Error(
        RegSetValueExW(key_.get(), wname.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size())));
  }

  std::error_code deleteValue(std::string_view name) override {
    const LSTATUS status = RegDeleteValueW(key_.get(), toWide(name).c_str());
    if (status == ERROR_FILE_NOT_FOUND) return std::make_error_code(std::errc::no_such_file_or_directory);
    return win32Error(status);
  }

 private:
  RegistryKeyHandle key_;
};

// Paths are relative to HKEY_CURRENT_USER, a predefined key that is neither owned nor closed here;
// the keys handed out own their handles through WinKey.
class WinRegistry final : public Registry {
 public:
  std::unique_ptr<RegistryKey> open(std::string_view path, RegAccess access) override {
    HKEY key = nullptr;
    const REGSAM sam = access == RegAccess::Read ? KEY_READ : KEY_READ | KEY_WRITE;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, toWide(path).c_str(), 0, sam, &key) != ERROR_SUCCESS) return nullptr;
    return std::make_unique<WinKey>(key);
  }

  std::unique_ptr<RegistryKey> create(std::string_view path, std::error_code& error) override {
    HKEY key = nullptr;
    // RegCreateKeyExW opens the key if it exists and otherwise makes it, along with missing
    // parents. The error is written on success too, which clears what it held before.
    const LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, toWide(path).c_str(), 0, nullptr, 0,
                                           KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
    error = win32Error(status);
    if (status != ERROR_SUCCESS) return nullptr;
    return std::make_unique<WinKey>(key);
  }

  std::error_code deleteTree(std::string_view path) override {
    return win32Error(RegDeleteTreeW(HKEY_CURRENT_USER, toWide(path).c_str()));
  }
};

std::optional<std::filesystem::path> knownFolder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  std::optional<std::filesystem::path> out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &raw)) && raw && *raw) out = std::filesystem::path(raw);
  // The buffer has to be freed whether the call succeeded or not, and null is accepted. The path
  // made above holds its own copy by then.
  CoTaskMemFree(raw);
  return out;
}

class WindowsSystem final : public System {
 public:
  std::optional<std::string> env(std::string_view name) const override {
    const wchar_t* value = _wgetenv(toWide(name).c_str());
    if (!value) return std::nullopt;
    return utf16ToUtf8(std::wstring_view(value));
  }

  std::optional<std::filesystem::path> profileDir() const override { return knownFolder(FOLDERID_Profile); }
  std::optional<std::filesystem::path> roamingAppDataDir() const override {
    return knownFolder(FOLDERID_RoamingAppData);
  }
  std::optional<std::filesystem::path> localStateDir() const override { return knownFolder(FOLDERID_LocalAppData); }

  std::optional<std::filesystem::path> executablePath() const override {
    std::wstring buf(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 8; ++attempt) {
      // A path that does not fit is cut and the call returns the buffer size, so only n below that
      // size means a whole path. Eight tries take the buffer from 260 units to 33,280, past the
      // longest path Windows allows.
      const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
      if (n == 0) return std::nullopt;
      if (n < buf.size()) {
        buf.resize(n);
        return std::filesystem::path(buf);
      }
      buf.resize(buf.size() * 2);
    }
    return std::nullopt;
  }

  Registry& registry() override { return registry_; }

  // Builds the network path without checking that the distribution exists: "Ubuntu" gives
  // \\wsl.localhost\Ubuntu.
  std::filesystem::path wslRoot(std::string_view distro) const override {
    return std::filesystem::path(L"\\\\wsl.localhost\\" + toWide(distro));
  }

 private:
  WinRegistry registry_;
};

}  // namespace

std::shared_ptr<System> sharedHostSystem() {
  // Shared with every runtime made over it, so background work that holds a runtime holds the system too.
  static const std::shared_ptr<System> system = std::make_shared<WindowsSystem>();
  return system;
}

// The reference stays good after the temporary pointer goes, because the static one still holds
// the system.
System& hostSystem() { return *sharedHostSystem(); }

std::string_view programSuffix() { return ".exe"; }

// Reloading the zone replaces the C library's zone data, which a conversion on another thread may be
// reading: the two never run at once.
namespace {
std::mutex& zoneMutex() {
  static auto* mutex = new std::mutex();  // never destroyed: background work may outlive main
  return *mutex;
}
}  // namespace

// The C library works from zone data it has already loaded, so a change of zone reaches
// toLocalCalendar once this has run.
void followTimeZone() {
  std::lock_guard lock(zoneMutex());
  _tzset();
}

bool toLocalCalendar(std::int64_t utcSeconds, std::tm& out) {
  const std::time_t t = static_cast<std::time_t>(utcSeconds);
  std::lock_guard lock(zoneMutex());
  return localtime_s(&out, &t) == 0;
}

}  // namespace meterly::platform
