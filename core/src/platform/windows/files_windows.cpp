#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <random>

#include "platform/windows/unique_handle.hpp"
#include "util/text.hpp"
#include "platform/files.hpp"

namespace meterly::platform {
namespace {

std::error_code lastError() { return {static_cast<int>(GetLastError()), std::system_category()}; }

// A path past the old MAX_PATH limit (Claude Code names a project's log folder after the whole working
// directory) in the extended-length form that the file calls take whatever the system's long-path setting:
// "\\?\C:\..." or "\\?\UNC\server\share\...". That form is passed to the file system as it is, so the path is
// made whole first: backslashes only, no "." or ".." parts ("Maximum Path Length Limitation",
// learn.microsoft.com/windows/win32/fileio/maximum-file-path-limitation). A folder's own limit is 12 less,
// room for a file name of 8.3.
std::wstring systemPath(const std::filesystem::path& path) {
  std::wstring text = path.native();
  if (text.size() < MAX_PATH - 12 || !path.is_absolute()) return text;
  if (text.starts_with(L"\\\\?\\") || text.starts_with(L"\\\\.\\")) return text;
  std::replace(text.begin(), text.end(), L'/', L'\\');
  text = std::filesystem::path(text).lexically_normal().native();
  if (text.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + text.substr(2);
  return L"\\\\?\\" + text;
}

}  // namespace

std::error_code replaceFileContents(const std::filesystem::path& target, std::string_view bytes,
                                    const std::function<void()>& beforeReplace, bool /*executable*/) {
  const auto folder = target.parent_path().empty() ? std::filesystem::path(L".") : target.parent_path();
  std::filesystem::path temp;
  std::random_device rd;
  HANDLE raw = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 16 && raw == INVALID_HANDLE_VALUE; ++attempt) {
    temp = atomicTempPath(target, rd());
    raw = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (raw == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) return lastError();
  }
  KernelHandle file(raw);
  if (!file.valid()) return std::make_error_code(std::errc::file_exists);

  std::error_code error;
  while (!bytes.empty() && !error) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data(), chunk, &written, nullptr)) {
      error = lastError();
    } else {
      bytes.remove_prefix(written);
    }
  }
  if (!error && !FlushFileBuffers(file.get())) error = lastError();
  if (!file.close() && !error) error = lastError();
  if (error) {
    DeleteFileW(temp.c_str());
    return error;
  }
  if (beforeReplace) beforeReplace();
  // ReplaceFileW is the call meant for replacing a file another program may hold open (an editor, a
  // backup tool, a virus scanner): it keeps the target's identity and attributes. While the file is held
  // without sharing, retry for a short while before giving up.
  for (int attempt = 0;; ++attempt) {
    const DWORD attributes = GetFileAttributesW(target.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      DeleteFileW(temp.c_str());
      return std::make_error_code(std::errc::is_a_directory);
    }
    const bool replaced =
        exists ? ReplaceFileW(target.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
               : MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (replaced) return {};
    const DWORD code = GetLastError();
    // Held by another program, or in the middle of another writer's replace of the same file (which takes
    // the target away for a moment, or keeps it from being moved): both pass.
    const bool held = code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED ||
                      code == ERROR_LOCK_VIOLATION || code == ERROR_UNABLE_TO_REMOVE_REPLACED ||
                      code == ERROR_UNABLE_TO_MOVE_REPLACEMENT || code == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 ||
                      (code == ERROR_FILE_NOT_FOUND && GetFileAttributesW(temp.c_str()) != INVALID_FILE_ATTRIBUTES);
    if (!held || attempt >= 20) {
      error = {static_cast<int>(code), std::system_category()};
      DeleteFileW(temp.c_str());
      return error;
    }
    Sleep(100);
  }
}

std::error_code appendToFile(const std::filesystem::path& path, std::string_view bytes, std::uint64_t* sizeAfter) {
  // A reparse point is opened as itself (and refused below), not followed.
  KernelHandle file(CreateFileW(systemPath(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return lastError();
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    return std::make_error_code(std::errc::not_supported);
  }
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    if (!WriteFile(file.get(), bytes.data(), chunk, &written, nullptr)) return lastError();
    bytes.remove_prefix(written);
  }
  LARGE_INTEGER size{};
  if (sizeAfter && GetFileSizeEx(file.get(), &size)) *sizeAfter = static_cast<std::uint64_t>(size.QuadPart);
  return {};
}

std::string errorText(const std::error_code& error) {
  if (error.category() != std::system_category()) return error.message();
  // FormatMessageW allocates this buffer and LocalFree releases it; on failure it stays null,
  // which LocalFree ignores.
  wchar_t* buf = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(error.value()), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n && buf) {
    std::wstring_view w(buf, n);
    while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ')) w.remove_suffix(1);
    text = utf16ToUtf8(w);
  }
  LocalFree(buf);
  if (text.empty()) text = "erro do sistema " + std::to_string(error.value());
  return text;
}

}  // namespace meterly::platform

namespace meterly::platform {

SharedFileReader::~SharedFileReader() { close(); }

bool SharedFileReader::open(const std::filesystem::path& path) {
  close();
  // The tools keep writing, renaming and deleting their logs while we read them.
  HANDLE h = CreateFileW(systemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return true;
}

bool SharedFileReader::seek(std::uint64_t offset) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  return handle_ != -1 && SetFilePointerEx(reinterpret_cast<HANDLE>(handle_), to, nullptr, FILE_BEGIN);
}

// Returns the bytes read, 0 at the end of the file and -1 on failure. One call reads at most 1
// GiB, so that the size fits a DWORD.
long long SharedFileReader::read(char* buffer, std::size_t size) {
  DWORD got = 0;
  if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30)), &got,
                nullptr)) {
    return -1;
  }
  return got;
}

void SharedFileReader::close() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  // -1 is INVALID_HANDLE_VALUE and marks the reader as closed, so closing twice does no harm.
  handle_ = -1;
}

std::optional<FileInfo> fileInfo(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(systemPath(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  FileInfo info;
  info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  // FILETIME counts 100 ns from 1601-01-01.
  info.mtimeSeconds = static_cast<std::int64_t>(ticks / 10'000'000) - 11'644'473'600LL;
  info.mtimeNanos = static_cast<std::int32_t>(ticks % 10'000'000) * 100;
  info.isLink = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  info.isDirectory = !info.isLink && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.isRegular = !info.isLink && !info.isDirectory;
  return info;
}

bool listFolder(const std::filesystem::path& folder,
                const std::function<void(const std::filesystem::path& path, EntryType type)>& visit) {
  WIN32_FIND_DATAW data;
  const std::wstring pattern = systemPath(folder / L"*");
  // The basic information level leaves out the short names; a large fetch helps on network shares (WSL).
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                 FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;  // an empty drive root
  // Closed however the listing ends, a visit that throws included.
  const FindHandle open(find);
  bool complete = true;
  for (;;) {
    const std::wstring_view name = data.cFileName;
    if (name != L"." && name != L"..") {
      EntryType type = EntryType::Regular;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) type = EntryType::Link;
      else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) type = EntryType::Directory;
      else if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) type = EntryType::Other;
      visit(folder / std::wstring(name), type);
    }
    if (!FindNextFileW(find, &data)) {
      complete = GetLastError() == ERROR_NO_MORE_FILES;
      break;
    }
  }
  return complete;
}

}  // namespace meterly::platform
