// Codex's auth.json and the expiry in its token: the whole input as the file, and as a bare token.
#include "fuzz_target.hpp"
#include "net/http.hpp"
#include "providers/codex/codex.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace meterly;
  const std::string_view input = fuzz::text(data, size);
  const auto login = parseCodexAuth(input);
  if (login) {
    FUZZ_CHECK(isHeaderSafe(login->accessToken));
    if (login->accountId) FUZZ_CHECK(isHeaderSafe(*login->accountId));
    // The expiry the file's login carries is the one its token states.
    FUZZ_CHECK(login->expiresAt == jwtExpiry(login->accessToken));
  }
  (void)jwtExpiry(input);
  return 0;
}
