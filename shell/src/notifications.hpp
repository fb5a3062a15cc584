#pragma once
// Desktop notifications when a limit is about to run out. After each fetching refresh a pure decision
// compares the stored list with what was remembered of every window and says what to announce: a window
// crossing 90 %, reaching 100 %, and one that had reached 90 % being renewed. Each of these is said once per
// window period; the memory is what makes "once" hold across refreshes.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/snapshot.hpp"
#include "notification_memory.hpp"
#include "util/time.hpp"

namespace meterly::shell {

inline constexpr double kNearLimitPercent = 90;
inline constexpr double kAtLimitPercent = 100;

// Reset instants a service reports for the same period may differ by a few seconds between answers; a move
// within this much is the same period.
inline constexpr std::chrono::minutes kSamePeriodSlack{1};

// A window the service gives no reset instant for (Kimi's counters) is taken as renewed when it falls from
// 90 % or more to below this: a counter only drops that far when its period starts over.
inline constexpr double kRenewedWithoutResetPercent = 50;

struct Notification {
  std::string title;  // the service's name
  std::string body;

  bool operator==(const Notification&) const = default;
};

struct NotificationDecision {
  std::vector<Notification> notifications;  // in the list's order, at most one per service
  NotificationMemory memory;
};

// The decision after a refresh stored `after`. Only a snapshot with status ok counts: a stale, failed or
// unconfigured one announces nothing and leaves its service's memory as it was. A service or window seen
// for the first time only fills the memory (the tray already shows where it stands); services missing from
// the list and windows missing from an ok snapshot are forgotten. With `enabled` false nothing is announced,
// yet the memory follows the list all the same, so turning notifications on later does not announce what
// happened while they were off. `now` words the time until the reset.
NotificationDecision decideNotifications(const NotificationMemory& before, const std::vector<Snapshot>& after,
                                         bool enabled, UtcTime now);

}  // namespace meterly::shell
