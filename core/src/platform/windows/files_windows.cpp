#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <random>

#include "lib/text.hpp"
#include "platform/files.hpp"

namespace meterly::platform {
namespace {

std::error_code lastError() { return {static_cast<int>(GetLastError()), std::system_category()}; }

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  bool close() {
    const bool ok = !valid() || CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE h_;
};

}  // namespace

std::error_code writeFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                                    const std::function<void()>& beforeReplace) {
  const auto folder = target.parent_path().empty() ? std::filesystem::path(L".") : target.parent_path();
  std::filesystem::path temp;
  std::random_device rd;
  HANDLE raw = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 16 && raw == INVALID_HANDLE_VALUE; ++attempt) {
    temp = folder / (L"." + target.filename().wstring() + L".tmp-" + std::to_wstring(rd()));
    raw = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (raw == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) return lastError();
  }
  Handle file(raw);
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
  if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = lastError();
    DeleteFileW(temp.c_str());
    return error;
  }
  return {};
}

std::string errorText(const std::error_code& error) {
  if (error.category() != std::system_category()) return error.message();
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
