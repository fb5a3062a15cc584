// Linux has neither segoeui.ttf nor seguisb.ttf: the desktop's own sans-serif stands in, as fontconfig
// matches it (semibold where the family has one, else its bold).
#include <fontconfig/fontconfig.h>

#include <mutex>

#include "platform/system_fonts.hpp"

namespace meterly {

std::optional<std::filesystem::path> systemFontFile(FontStyle style) {
  // fontconfig's configuration is the C library's own process-wide state and FcInit is not safe to race with
  // itself (several runtimes may load fonts at once in tests): one guard for the process.
  static std::mutex lock;
  const std::lock_guard guard(lock);
  if (!FcInit()) return std::nullopt;
  const char* pattern = style == FontStyle::Regular ? "sans-serif" : "sans-serif:weight=semibold";
  FcPattern* wanted = FcNameParse(reinterpret_cast<const FcChar8*>(pattern));
  if (!wanted) return std::nullopt;
  FcConfigSubstitute(nullptr, wanted, FcMatchPattern);
  FcDefaultSubstitute(wanted);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, wanted, &result);
  std::optional<std::filesystem::path> file;
  FcChar8* name = nullptr;
  if (match && FcPatternGetString(match, FC_FILE, 0, &name) == FcResultMatch && name) {
    file = std::filesystem::path(reinterpret_cast<const char*>(name));
  }
  if (match) FcPatternDestroy(match);
  FcPatternDestroy(wanted);
  return file;
}

}  // namespace meterly
