#pragma once
// One owner for every kind of Windows handle: closed once, when the owner goes or is reset.
#include <windows.h>
#include <winhttp.h>

#include <utility>

namespace meterly::platform {

template <class T, class Traits>
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(T handle) : handle_(handle) {}
  ~UniqueHandle() { close(); }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, T{})) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = std::exchange(other.handle_, T{});
    }
    return *this;
  }

  T get() const { return handle_; }
  bool valid() const { return Traits::valid(handle_); }
  explicit operator bool() const { return valid(); }
  // Closes the handle held and takes `handle` instead.
  void reset(T handle = T{}) {
    close();
    handle_ = handle;
  }
  // False when closing failed (a file whose last writes could not be flushed, for example).
  bool close() {
    const bool ok = !valid() || Traits::close(handle_);
    handle_ = T{};
    return ok;
  }

 private:
  T handle_{};
};

// Kernel objects: files, pipes, processes, threads, jobs. Both null and INVALID_HANDLE_VALUE mean none.
struct KernelHandleTraits {
  static bool valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static bool close(HANDLE h) { return CloseHandle(h) != 0; }
};
using KernelHandle = UniqueHandle<HANDLE, KernelHandleTraits>;

struct InternetHandleTraits {
  static bool valid(HINTERNET h) { return h != nullptr; }
  static bool close(HINTERNET h) { return WinHttpCloseHandle(h) != 0; }
};
using InternetHandle = UniqueHandle<HINTERNET, InternetHandleTraits>;

struct RegistryKeyTraits {
  static bool valid(HKEY h) { return h != nullptr; }
  static bool close(HKEY h) { return RegCloseKey(h) == ERROR_SUCCESS; }
};
using RegistryKeyHandle = UniqueHandle<HKEY, RegistryKeyTraits>;

// A folder listing of FindFirstFileExW.
struct FindHandleTraits {
  static bool valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static bool close(HANDLE h) { return FindClose(h) != 0; }
};
using FindHandle = UniqueHandle<HANDLE, FindHandleTraits>;

}  // namespace meterly::platform
