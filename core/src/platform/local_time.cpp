#include "platform/local_time.hpp"

#include <chrono>
#include <ctime>

#include "platform/system.hpp"

namespace meterly {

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
  Entry& e = cache_[static_cast<std::size_t>(quarter & (kCache - 1))];
  if (e.quarter != quarter) {
    e.quarter = quarter;
    e.offset = systemUtcOffset(quarter * 900);
    e.uniform = systemUtcOffset(quarter * 900 + 899) == e.offset;
  }
  return e.uniform ? e.offset : systemUtcOffset(utcSeconds);
}

DayNumber LocalTimeConverter::localDay(std::int64_t utcSeconds) {
  return static_cast<DayNumber>(floorDiv(localSeconds(utcSeconds), 86400));
}

std::int64_t LocalTimeConverter::localSlot(std::int64_t utcSeconds) { return floorDiv(localSeconds(utcSeconds), 300); }

}  // namespace meterly
