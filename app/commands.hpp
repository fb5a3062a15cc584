#pragma once
#include <iosfwd>
#include <span>
#include <string_view>

#include "platform/system.hpp"

namespace meterly::app {

// `meterly sources [--json]`: the login folders found for the current user.
int runSources(platform::System& system, std::span<const std::string_view> args, std::ostream& out,
               std::ostream& err);

}  // namespace meterly::app
