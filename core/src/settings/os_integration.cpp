#include "settings/os_integration.hpp"

namespace meterly {

void runPromotionRetries(const std::function<bool(std::chrono::seconds)>& sleepFor,
                         const std::function<bool()>& trayPinned, OsIntegration& integration) {
  for (const auto wait : kPromotionWaits) {
    if (!sleepFor(wait)) return;
    if (!trayPinned()) return;
    // A failure counts as "not found yet": the icon may not be registered this early.
    if (integration.promoteTrayIcon(true).found) return;
  }
}

}  // namespace meterly
