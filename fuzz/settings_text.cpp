// The settings file as the loader reads it: any bytes give a record or nothing, and a record read back from
// its own file form is the same record (the legacy single favourite aside, which is never written).
#include "fuzz_target.hpp"
#include "settings/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace meterly;
  const auto settings = parseSettingsText(fuzz::text(data, size));
  if (!settings) return 0;
  const std::string file = formatSettings(*settings);
  const auto again = parseSettingsText(file);
  FUZZ_CHECK(again.has_value());
  Settings expected = *settings;
  expected.pinned.reset();
  FUZZ_CHECK(*again == expected);
  FUZZ_CHECK(formatSettings(*again) == file);
  return 0;
}
