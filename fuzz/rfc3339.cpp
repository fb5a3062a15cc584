// Timestamps as the logs and answers write them: a parsed time formats to a text that parses back to the
// same time, and formatting is stable from there on.
#include "fuzz_target.hpp"
#include "util/time.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace meterly;
  const auto time = parseRfc3339(fuzz::text(data, size));
  if (!time) return 0;
  const std::string text = formatRfc3339(*time);
  const auto again = parseRfc3339(text);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *time);
  FUZZ_CHECK(formatRfc3339(*again) == text);
  return 0;
}
