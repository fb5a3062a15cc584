#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace meterly {

// A point in UTC time. The system clock has a resolution of 100 ns on Windows and 1 ns on Linux.
using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// RFC 3339 in UTC with a Z offset; the fraction only when not zero, with 3, 6 or 9 digits, the fewest
// that hold it exactly: 2025-06-01T12:00:00Z, 2025-06-01T12:00:00.500Z.
std::string formatRfc3339(UtcTime time);

// An RFC 3339 date-time with an offset (any offset; the result is UTC), fractions kept to the nanosecond;
// nothing outside the years 1678 to 2261, which UtcTime cannot hold.
std::optional<UtcTime> parseRfc3339(std::string_view text);

// `to - from`, held at the ends of the nanosecond range where the true difference lies beyond them. Instants
// that came from outside (a reset time a service sent) can be anywhere in UtcTime's range, and the plain
// difference of two such could overflow.
std::chrono::nanoseconds timeBetween(UtcTime from, UtcTime to);

// The time left until `reset`, as the widget, the notifications and the pace line word it: "agora" under a
// minute (or when past), else "2d 5h", "2d", "45m", "3h" or "3h 07m"; minutes are cut, not rounded.
std::string formatCountdown(UtcTime reset, UtcTime now);

}  // namespace meterly
