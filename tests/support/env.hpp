/*
 * Changes the process environment through one interface on Windows and POSIX, with a scope guard
 * that puts back the earlier value or the absence of one.
 */
#pragma once
// Setting environment variables in tests, on both systems.
#include <cstdlib>
#include <optional>
#include <string>

#include "util/text.hpp"

namespace meterly::test {

inline void setEnv(const std::string& name, const std::string& value) {
#ifdef _WIN32
  _wputenv_s(utf8ToWide(name).c_str(), utf8ToWide(value).c_str());
#else
  setenv(name.c_str(), value.c_str(), 1);
#endif
}

inline void unsetEnv(const std::string& name) {
#ifdef _WIN32
  _wputenv_s(utf8ToWide(name).c_str(), L"");
#else
  unsetenv(name.c_str());
#endif
}

// Restores a variable at the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    // Copied into a string before the variable is set, because the pointer from `getenv` may no
    // longer hold the old value afterwards.
    if (const char* old = std::getenv(name_.c_str())) saved_ = old;
    setEnv(name_, value);
  }
  ~ScopedEnv() {
    if (saved_) {
      setEnv(name_, *saved_);
    } else {
      unsetEnv(name_);
    }
  }
  // A copy would restore the variable a second time, perhaps over a later change.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

inline char pathListSeparator() {
#ifdef _WIN32
  return ';';
#else
  return ':';
#endif
}

}  // namespace meterly::test
