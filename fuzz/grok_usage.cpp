// Grok's two billing answers (credits and the monthly allowance), each mapped to at most one window.
#include "providers/grok/grok.hpp"
#include "windows_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace meterly;
  const Json body = parseJsonDocument(fuzz::text(data, size));
  if (body.is_discarded()) return 0;
  std::vector<UsageWindow> windows;
  if (auto w = grokCreditsWindow(body)) windows.push_back(std::move(*w));
  if (auto w = grokMonthlyWindow(body)) windows.push_back(std::move(*w));
  fuzz::checkWindows("grok", windows);
  return 0;
}
