/*
 * Gives the caller a new RegistryIntegration built on the given System.
 */
#include "platform/os_integration.hpp"

namespace meterly {

std::unique_ptr<OsIntegration> makeOsIntegration(platform::System& system) {
  return std::make_unique<RegistryIntegration>(system);
}

}  // namespace meterly
