#pragma once
// Local calendar days and five-minute slots in the machine's time zone, and RFC 3339 time stamps.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace meterly {

// Days since 1970-01-01 (negative before it).
using DayNumber = std::int32_t;

// "YYYY-MM-DD" of a day number.
std::string formatDay(DayNumber day);

// An RFC 3339 date-time with an offset ("2025-06-01T12:00:00.5+02:00", "…Z"); whole seconds since the
// epoch (UTC), fractions dropped toward minus infinity. Nothing for any other text.
std::optional<std::int64_t> parseRfc3339Seconds(std::string_view text);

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

// Floor division for negative values.
constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

}  // namespace meterly
