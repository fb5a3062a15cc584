#pragma once
// Tray promotion at start-up: the notification area may record the icon only some time after it first shows.
#include <chrono>
#include <functional>

#include "platform/os_integration.hpp"

namespace meterly {

// Start-up retries of tray promotion: waits of 2, 5, 10, 20 and 30 s; after each, stops when `trayPinned`
// reads false or when a record was found. `sleepFor` returns false when the wait was cancelled (stop).
inline constexpr std::chrono::seconds kPromotionWaits[] = {std::chrono::seconds(2), std::chrono::seconds(5),
                                                           std::chrono::seconds(10), std::chrono::seconds(20),
                                                           std::chrono::seconds(30)};
void runPromotionRetries(const std::function<bool(std::chrono::seconds)>& sleepFor,
                         const std::function<bool()>& trayPinned, OsIntegration& integration);

}  // namespace meterly
