/*
 * Converts between fixed-layout date text and counts from 1970-01-01, leaving the calendar
 * arithmetic to std::chrono. Both parsers check the layout and digits by position first, then let
 * year_month_day reject impossible dates, and return nothing at the first mismatch. The functions
 * share no state, so calls may come in any order.
 */
#include "util/calendar.hpp"

#include <chrono>
#include <cstdio>

namespace meterly {

std::optional<DayNumber> parseDay(std::string_view text) {
  using namespace std::chrono;
  // The length test comes first: it keeps every fixed index below inside the text.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  int parts[3] = {0, 0, 0};
  const std::size_t starts[3] = {0, 5, 8}, lengths[3] = {4, 2, 2};
  for (int i = 0; i < 3; ++i) {
    for (std::size_t k = 0; k < lengths[i]; ++k) {
      const char ch = text[starts[i] + k];
      if (ch < '0' || ch > '9') return std::nullopt;
      parts[i] = parts[i] * 10 + (ch - '0');
    }
  }
  const year_month_day ymd{year{parts[0]}, month{static_cast<unsigned>(parts[1])}, day{static_cast<unsigned>(parts[2])}};
  // Digits alone are not enough: 2025-02-29 gets this far and is refused here.
  if (!ymd.ok()) return std::nullopt;
  return static_cast<DayNumber>(sys_days{ymd}.time_since_epoch().count());
}

std::string formatDay(DayNumber day) {
  using namespace std::chrono;
  // Only years 0 to 9999 give text that parseDay reads back.
  const year_month_day ymd{sys_days{days{day}}};
  char buf[16];
  const int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                              static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return std::string(buf, static_cast<std::size_t>(n));
}

namespace {

// Needs exactly n digits at `at`, with no sign or blank; out is written only on success.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

}  // namespace

std::optional<std::int64_t> parseRfc3339Seconds(std::string_view s) {
  int y, mo, d, h, mi, sec;
  // The size test must precede s[4]: 19 characters of date and time plus at least one for the
  // offset.
  if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, h) ||
      s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec)) {
    return std::nullopt;
  }
  using namespace std::chrono;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  std::size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    // Skipping the fraction rounds down before 1970 too: 1969-12-31T23:59:59.5Z gives -1.
    if (i == start) return std::nullopt;
  }
  if (i >= s.size()) return std::nullopt;
  std::int64_t offset = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om) || oh > 23 ||
        om > 59) {
      return std::nullopt;
    }
    // Local time is ahead of UTC for '+', so the offset is subtracted below: 12:00:00+02:00 gives
    // 7200, hence 10:00:00 UTC.
    offset = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  const std::int64_t daysSinceEpoch = sys_days{ymd}.time_since_epoch().count();
  // A leap second (:60) counts as the first second of the next minute.
  return daysSinceEpoch * 86400 + h * 3600 + mi * 60 + sec - offset;
}

}  // namespace meterly
