/*
 * Converts between instants, calendar dates and text, with std::chrono doing the calendar
 * arithmetic. A converter's day and slot lookups add offsetAt to the UTC seconds and floor the
 * sum. offsetAt answers from a small cache that systemUtcOffset fills from the platform's
 * broken-down local time. Even lookups write to that cache, with no locking, so threads must not
 * share a converter.
 */
#include "util/local_time.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "platform/system.hpp"

namespace meterly {

std::string formatDay(DayNumber day) {
  using namespace std::chrono;
  const year_month_day ymd{sys_days{days{day}}};
  char buf[16];
  const int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                              static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return std::string(buf, static_cast<std::size_t>(n));
}

namespace {

// Checks the bounds before reading and accepts only ASCII digits, so signs and blanks fail; `out`
// is written only on success.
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
  // The order matters: the first digits call checks its own bounds, then the size test makes every
  // fixed index up to 19 readable.
  if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, h) ||
      s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec)) {
    return std::nullopt;
  }
  using namespace std::chrono;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // ok() refuses dates such as 2025-02-30.
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  std::size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return std::nullopt;
  }
  if (i >= s.size()) return std::nullopt;
  std::int64_t offset = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int oh, om;
    // The hour check proves only i + 2 readable, so i + 3 needs its own test before the colon is
    // read.
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om) || oh > 23 ||
        om > 59) {
      return std::nullopt;
    }
    // East is positive and is subtracted below: 12:00:00+02:00 gives 43200 - 7200 = 36000, which
    // is 10:00 UTC.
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

std::int64_t systemUtcOffset(std::int64_t utcSeconds) {
  std::tm local{};
  if (!platform::toLocalCalendar(utcSeconds, local)) return 0;
  // The local broken-down time read as if it were UTC, minus the instant, is the offset.
  using namespace std::chrono;
  const year_month_day ymd{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                           day{static_cast<unsigned>(local.tm_mday)}};
  const std::int64_t asUtc = std::int64_t{sys_days{ymd}.time_since_epoch().count()} * 86400 +
                             local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  return asUtc - utcSeconds;
}

LocalTimeConverter::LocalTimeConverter() { platform::followTimeZone(); }

std::array<std::int64_t, 4> LocalTimeConverter::zoneSignature(std::int64_t utcSeconds) {
  constexpr std::int64_t kQuarterYear = 91LL * 86400;
  std::array<std::int64_t, 4> offsets{};
  for (std::size_t i = 0; i < offsets.size(); ++i) offsets[i] = offsetAt(utcSeconds - static_cast<std::int64_t>(i) * kQuarterYear);
  return offsets;
}

std::int64_t LocalTimeConverter::offsetAt(std::int64_t utcSeconds) {
  // Zone rules change on quarter-hour boundaries; when the offset at both ends of a quarter hour is the
  // same, it holds for the whole of it.
  const std::int64_t quarter = floorDiv(utcSeconds, 900);
  // The mask works as a modulo because kCache is a power of two, and it also suits negative
  // quarters: -1 lands in entry 63. Quarters 64 apart (16 hours) evict each other. An unused
  // entry's INT64_MIN never matches, since no quotient by 900 is that low.
  Entry& e = cache_[static_cast<std::size_t>(quarter & (kCache - 1))];
  if (e.quarter != quarter) {
    e.quarter = quarter;
    e.offset = systemUtcOffset(quarter * 900);
    // Second 899 is the quarter's last. If the offset changes in between, each lookup in that
    // quarter asks the system again.
    e.uniform = systemUtcOffset(quarter * 900 + 899) == e.offset;
  }
  return e.uniform ? e.offset : systemUtcOffset(utcSeconds);
}

DayNumber LocalTimeConverter::localDay(std::int64_t utcSeconds) {
  // Flooring puts local second -1 in day -1; plain division would give day 0.
  return static_cast<DayNumber>(floorDiv(localSeconds(utcSeconds), 86400));
}

std::int64_t LocalTimeConverter::localSlot(std::int64_t utcSeconds) { return floorDiv(localSeconds(utcSeconds), 300); }

}  // namespace meterly
