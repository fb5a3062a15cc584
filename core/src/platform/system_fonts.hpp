#pragma once
// The seam of the system's font matcher: where the widget's text styles come from when no fonts folder is named.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace meterly {

enum class FontStyle : std::uint8_t { Regular, Semibold };

// The system's own sans-serif of a style (Linux: fontconfig's match); nothing where there is no matcher.
std::optional<std::filesystem::path> systemFontFile(FontStyle style);

}  // namespace meterly
