#pragma once
// The pace of a limit window: how much of the window has gone by, the use it heads for at the reset if it
// keeps the rate so far, and when that rate would reach the limit. Only windows renewed on a fixed cycle of
// known length have one.
#include <chrono>
#include <optional>
#include <string>

#include "model/snapshot.hpp"
#include "util/time.hpp"

namespace meterly {

// The length of a window renewed on a fixed cycle: five hours for a session window (id five_hour, or the
// word "5h" in its label) and seven days for a weekly one (id seven_day, or the word "semana"); nothing for
// the others (a month, credits, "Janela · 15h").
std::optional<std::chrono::seconds> windowLength(const UsageWindow& window);

struct WindowPace {
  double elapsed = 0;                 // share of the window gone by, 0 to 1
  std::optional<double> projected;    // per cent used at the reset at the rate so far; none when no time has gone by
  std::optional<UtcTime> exhaustsAt;  // when that rate reaches 100 %, only if before the reset (whole seconds);
                                      // none when the use is already there

  bool operator==(const WindowPace&) const = default;
};

// The pace of a window as read at `at`: none without a known length, without a reset time, once the reset
// has passed or when the use is not a number. A reset further away than the window is long (a clock ahead
// or behind) reads as the window's start.
std::optional<WindowPace> windowPace(const UsageWindow& window, UtcTime at);

// The line under a window at `now`: "no ritmo" within 5 points of the share gone by, else "12% acima do
// ritmo" or "8% abaixo do ritmo", followed by " · esgota em ~2h 10m" (" · esgota agora" under a minute) when
// the rate reaches 100 % before the reset; "limite atingido" from 100 %. None once the reset has passed.
std::optional<std::string> paceLine(const UsageWindow& window, const WindowPace& pace, UtcTime now);

}  // namespace meterly
