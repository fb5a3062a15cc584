#pragma once
// What the notifications remember of every window between refreshes (the decision is in notifications.hpp).
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "util/time.hpp"

namespace meterly::shell {

// What is remembered of one window in its current period.
struct WindowMark {
  std::optional<UtcTime> resetsAt;  // the reset instant last seen for the period
  bool nearLimit = false;           // 90 % was reached in this period (announced, or already so when first seen)
  bool atLimit = false;             // 100 % was reached in this period

  bool operator==(const WindowMark&) const = default;
};

// Per service id, per window id. A service or window missing here has not been seen yet.
struct NotificationMemory {
  std::map<std::string, std::map<std::string, WindowMark, std::less<>>, std::less<>> services;

  bool operator==(const NotificationMemory&) const = default;
};

}  // namespace meterly::shell
