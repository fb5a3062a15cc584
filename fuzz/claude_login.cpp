// Claude's .credentials.json: a login or nothing, and a plan label from whatever it held.
#include "fuzz_target.hpp"
#include "net/http.hpp"
#include "providers/claude/claude.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace meterly;
  const auto login = parseClaudeCredentials(fuzz::text(data, size));
  if (!login) return 0;
  FUZZ_CHECK(isHeaderSafe(login->accessToken));
  (void)claudePlanLabel(*login);
  return 0;
}
