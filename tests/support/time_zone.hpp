#pragma once
// Sets the process's time zone (TZ) for a scope: the local calendar of log times depends on it.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace meterly::test {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    set(tz);
  }
  ~ScopedTimeZone() {
    if (saved_) {
      set(saved_->c_str());
    } else {
#ifdef _WIN32
      _putenv_s("TZ", "");
      _tzset();
#else
      unsetenv("TZ");
      tzset();
#endif
    }
  }
  // Changes the zone the way the machine does (a user or a trip): the C library is not told.
  static void changeUnannounced(const char* tz) {
#ifdef _WIN32
    _putenv_s("TZ", tz);
#else
    setenv("TZ", tz, 1);
#endif
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  static void set(const char* tz) {
#ifdef _WIN32
    _putenv_s("TZ", tz);
    _tzset();
#else
    setenv("TZ", tz, 1);
    tzset();
#endif
  }
  std::optional<std::string> saved_;
};

}  // namespace meterly::test
