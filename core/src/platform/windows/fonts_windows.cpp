// On Windows the fonts folder always has segoeui.ttf and seguisb.ttf, so there is no matcher to ask.
#include "platform/system_fonts.hpp"

namespace meterly {

std::optional<std::filesystem::path> systemFontFile(FontStyle) { return std::nullopt; }

}  // namespace meterly
