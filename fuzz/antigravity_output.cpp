// Antigravity's printed report (banner lines before the JSON included) mapped to windows.
#include "providers/antigravity/antigravity.hpp"
#include "windows_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace meterly;
  const auto windows = antigravityWindows(fuzz::text(data, size));
  if (windows) fuzz::checkWindows("antigravity", *windows);
  return 0;
}
