#pragma once
// What the services' requests take from the environment: the client's options and each service's origin. The
// client itself is a platform seam (platform/http.hpp).
#include <optional>
#include <string>
#include <string_view>

#include "platform/http.hpp"
#include "platform/system.hpp"

namespace meterly {

// Options from the environment: METERLY_CA_FILE.
HttpClientOptions httpOptionsFromEnvironment(platform::System& system);

// A service origin: the environment variable's value when set, else the default. Only https:// origins are
// usable (a bearer token never travels in clear); nothing for anything else. A trailing "/" is dropped.
std::optional<std::string> serviceOrigin(platform::System& system, std::string_view envName,
                                         std::string_view defaultOrigin);

}  // namespace meterly
