#pragma once
// Calendar days and RFC 3339 time stamps in whole seconds, without a time zone.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace meterly {

// Days since 1970-01-01 (negative before it).
using DayNumber = std::int32_t;

// "YYYY-MM-DD" of a day number.
std::string formatDay(DayNumber day);
// The day of a "YYYY-MM-DD" text, or nothing for any other text (an impossible date included).
std::optional<DayNumber> parseDay(std::string_view text);

// An RFC 3339 date-time with an offset ("2025-06-01T12:00:00.5+02:00", "…Z"); whole seconds since the
// epoch (UTC), fractions dropped toward minus infinity. Nothing for any other text.
std::optional<std::int64_t> parseRfc3339Seconds(std::string_view text);

// Floor division for negative values.
constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

}  // namespace meterly
