// Kimi's credential file and the base address scan of its config.toml, both over the whole input.
#include "fuzz_target.hpp"
#include "net/http.hpp"
#include "providers/kimi/kimi.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace meterly;
  const std::string_view input = fuzz::text(data, size);
  const auto login = parseKimiCredential(input);
  if (login) FUZZ_CHECK(isHeaderSafe(login->accessToken));
  (void)kimiBaseFromConfig(input);
  return 0;
}
