/*
 * Converts UtcTime instants to and from RFC 3339 text and words the time left until one. The
 * functions share no state and need no call order. parseRfc3339 leaves the grammar and the offset
 * to parseRfc3339Seconds and adds the range check and the fraction. formatCountdown takes its
 * difference from timeBetween, so instants far apart cannot overflow it.
 */
#include "util/time.hpp"

#include "util/calendar.hpp"

#include <cstdint>
#include <cstdio>
#include <limits>

namespace meterly {

std::chrono::nanoseconds timeBetween(UtcTime from, UtcTime to) {
  std::int64_t difference = 0;
  if (__builtin_sub_overflow(to.time_since_epoch().count(), from.time_since_epoch().count(), &difference)) {
    // On overflow the builtin leaves the wrapped value, whose sign misleads, so the end is chosen
    // by comparing the instants.
    difference = to > from ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return std::chrono::nanoseconds(difference);
}

std::string formatRfc3339(UtcTime time) {
  using namespace std::chrono;
  // Whole seconds and the fraction apart first: the start of the first day the clock can hold lies before
  // what 64 bits of nanoseconds reach, so the day is worked out in seconds.
  long long wholeSeconds = time.time_since_epoch().count() / 1'000'000'000;
  long long nanos = time.time_since_epoch().count() % 1'000'000'000;
  // Division truncates toward zero, so an instant before 1970 can leave a negative remainder: -1
  // ns gives 0 s and -1, which becomes -1 s and 999'999'999 and prints as
  // 1969-12-31T23:59:59.999999999Z.
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --wholeSeconds;
  }
  const sys_seconds second{seconds(wholeSeconds)};
  const auto day = floor<days>(second);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> hms{second - day};

  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                        static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                        static_cast<int>(hms.seconds().count()));
  std::string out(buf, static_cast<std::size_t>(n));
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%03lld", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%06lld", nanos / 1'000);
    } else {
      n = std::snprintf(buf, sizeof buf, ".%09lld", nanos);
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  out.push_back('Z');
  return out;
}

std::optional<UtcTime> parseRfc3339(std::string_view text) {
  const auto seconds = parseRfc3339Seconds(text);
  // Nanoseconds since 1970 in 64 bits reach from 1677 to 2262: outside that, no time.
  if (!seconds || *seconds < -9'223'372'035LL || *seconds > 9'223'372'035LL) return std::nullopt;
  // parseRfc3339Seconds validated the form; read the fraction (up to nine digits count).
  long long nanos = 0;
  if (text.size() > 19 && text[19] == '.') {
    int digits = 0;
    for (std::size_t i = 20; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      // Digits past the ninth are cut, not rounded; a shorter fraction is scaled up below, so ".5"
      // becomes 500'000'000.
      if (digits < 9) {
        nanos = nanos * 10 + (text[i] - '0');
        ++digits;
      }
    }
    while (digits++ < 9) nanos *= 10;
  }
  return UtcTime(std::chrono::seconds(*seconds)) + std::chrono::nanoseconds(nanos);
}

std::string formatCountdown(UtcTime reset, UtcTime now) {
  const std::int64_t n = std::chrono::duration_cast<std::chrono::seconds>(timeBetween(now, reset)).count();
  if (n < 60) return "agora";
  // Hours count within the day and minutes within the hour: 190'800 s is 3'180 min, so d = 2, h =
  // 3'180 % 1'440 / 60 = 5 and m = 0.
  const std::int64_t d = n / 86400, h = n / 60 % 1440 / 60, m = n / 60 % 60;
  // From one day up the minutes are dropped: 1 day and 59 minutes reads "1d".
  if (n >= 86400) return h == 0 ? std::to_string(d) + "d" : std::to_string(d) + "d " + std::to_string(h) + "h";
  if (h == 0) return std::to_string(m) + "m";
  if (m == 0) return std::to_string(h) + "h";
  return std::to_string(h) + "h " + (m < 10 ? "0" : "") + std::to_string(m) + "m";
}

}  // namespace meterly
