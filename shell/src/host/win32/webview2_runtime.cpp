/*
 * Looks for an installed WebView2 in two registry places and accepts the first whose version is
 * recent enough and whose engine DLL exists. installFolder() supplies the cleaned folder path; its
 * last part is the version, which parseVersion() turns into numbers for comparison. When both
 * places fail, the latest specific reason is kept for the user. userDataFolder() stands apart and
 * prepares the profile directory.
 */
#include "host/win32/webview2_runtime.hpp"

#include <windows.h>
#include <shlobj.h>

#include <array>
#include <optional>

#include "util/text.hpp"

namespace meterly::shell::webview2 {
namespace {

constexpr wchar_t kClientState[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr char kMinimumVersion[] = "86.0.616.0";

#if defined(__aarch64__) || defined(_M_ARM64)
constexpr wchar_t kEngine[] = L"\\EBWebView\\arm64\\EmbeddedBrowserWebView.dll";
#elif defined(__i386__) || defined(_M_IX86)
constexpr wchar_t kEngine[] = L"\\EBWebView\\x86\\EmbeddedBrowserWebView.dll";
#else
constexpr wchar_t kEngine[] = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
#endif

std::optional<std::array<unsigned long, 4>> parseVersion(const std::string& text) {
  std::array<unsigned long, 4> parts{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::size_t end = i + 1 < parts.size() ? text.find('.', at) : text.size();
    // A missing dot, an empty part or more than nine digits rejects the text; nine digits stay
    // within a 32-bit unsigned long. The last part runs to the end, so the extra dot in
    // "1.2.3.4.5" fails the digit check.
    if (end == std::string::npos || end == at || end - at > 9) return std::nullopt;
    unsigned long value = 0;
    for (std::size_t j = at; j < end; ++j) {
      if (text[j] < '0' || text[j] > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned long>(text[j] - '0');
    }
    parts[i] = value;
    at = end + 1;
  }
  return parts;
}

std::optional<std::wstring> installFolder(HKEY root, REGSAM view) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, kClientState, 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS) return std::nullopt;
  wchar_t buffer[MAX_PATH * 2]{};
  // One character is held back, so the zeroed buffer stays terminated.
  DWORD size = sizeof(buffer) - sizeof(wchar_t);
  DWORD type = 0;
  const LSTATUS status = RegQueryValueExW(key, L"EBWebView", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
  std::wstring folder(buffer, size / sizeof(wchar_t));
  // The stored size may count the terminator. Trailing separators must go too, or the version cut
  // from the last folder name would be empty.
  while (!folder.empty() && (folder.back() == L'\0' || folder.back() == L'\\' || folder.back() == L'/')) {
    folder.pop_back();
  }
  if (folder.empty()) return std::nullopt;
  return folder;
}

}  // namespace

bool versionAtLeast(const std::string& version, const std::string& minimum) {
  const auto have = parseVersion(version), need = parseVersion(minimum);
  return have && need && *have >= *need;
}

RuntimeSearch findInstalledRuntime() {
  RuntimeSearch search;
  struct Place {
    HKEY root;
    REGSAM view;
    bool perUser;
  };
  // The machine-wide entry is read in the 32-bit registry view, even from a 64-bit program.
  for (const Place& place : {Place{HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, false}, Place{HKEY_CURRENT_USER, 0, true}}) {
    const auto folder = installFolder(place.root, place.view);
    if (!folder) continue;
    const std::size_t cut = folder->find_last_of(L"\\/");
    const std::string version = utf16ToUtf8(cut == std::wstring::npos ? *folder : folder->substr(cut + 1));
    if (!versionAtLeast(version, kMinimumVersion)) {
      search.reason = "versão " + version + " é anterior à " + kMinimumVersion;
      continue;
    }
    const std::wstring engine = *folder + kEngine;
    const DWORD attributes = GetFileAttributesW(engine.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      search.reason = "a versão " + version + " não tem o " + utf16ToUtf8(engine);
      continue;
    }
    search.found = true;
    search.runtime = InstalledRuntime{engine, version, place.perUser};
    search.reason.clear();
    return search;
  }
  if (search.reason.empty()) search.reason = kRuntimeAbsent;
  return search;
}

std::wstring userDataFolder() {
  PWSTR local = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &local)) && local) {
    folder = std::wstring(local) + L"\\Meterly\\WebView2";
  }
  // Freed on failure too; null is accepted.
  CoTaskMemFree(local);
  if (folder.empty()) return folder;
  const int made = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  // A folder left by an earlier run counts as success.
  if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS && made != ERROR_FILE_EXISTS) return {};
  return folder;
}

}  // namespace meterly::shell::webview2
