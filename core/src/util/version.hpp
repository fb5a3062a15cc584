#pragma once
// The program's version, the one number the page and the packages carry too (the build takes it from
// package.json).
#include <string_view>

namespace meterly {

inline constexpr std::string_view kVersion = METERLY_VERSION;

}  // namespace meterly
