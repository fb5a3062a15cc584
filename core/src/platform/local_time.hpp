#pragma once
// Local calendar days and five-minute slots in the machine's time zone.
#include <array>
#include <cstdint>

#include "util/calendar.hpp"

namespace meterly {

// Conversion of instants to the machine's local wall clock, with the zone's rules in force at each instant.
// The offset is cached per quarter hour, so converting millions of log times costs little; the cache is
// per object, so make one per read. Each converter reads the zone as it is when made, so a zone changed
// since the process started is followed.
class LocalTimeConverter {
 public:
  LocalTimeConverter();
  // Seconds east of UTC at that instant.
  std::int64_t offsetAt(std::int64_t utcSeconds);
  // Local wall-clock seconds since 1970-01-01 00:00.
  std::int64_t localSeconds(std::int64_t utcSeconds) { return utcSeconds + offsetAt(utcSeconds); }
  DayNumber localDay(std::int64_t utcSeconds);
  // floor(local seconds / 300).
  std::int64_t localSlot(std::int64_t utcSeconds);
  // The zone's offsets now and a quarter, a half and three quarters of a year before: when they change,
  // the machine's zone changed (a laptop that travelled) and local dates worked out before are wrong.
  std::array<std::int64_t, 4> zoneSignature(std::int64_t utcSeconds);

 private:
  static constexpr int kCache = 64;
  struct Entry {
    std::int64_t quarter = INT64_MIN;
    std::int64_t offset = 0;
    bool uniform = false;
  };
  Entry cache_[kCache];
};

// The offset of the machine's zone at an instant, straight from the C library (no cache).
std::int64_t systemUtcOffset(std::int64_t utcSeconds);

}  // namespace meterly
