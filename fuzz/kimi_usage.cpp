// Kimi's usage answer mapped to its plan and windows.
#include "providers/kimi/kimi.hpp"
#include "windows_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace meterly;
  const Json body = parseJsonDocument(fuzz::text(data, size));
  if (body.is_discarded()) return 0;
  const auto plan = kimiPlanLabel(body);
  FUZZ_CHECK(!plan || !plan->empty());
  fuzz::checkWindows("kimi", kimiWindows(body));
  return 0;
}
