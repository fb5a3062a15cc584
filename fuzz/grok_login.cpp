// Grok's auth.json: the first line of the input is the origin prefix, the rest the file.
#include "fuzz_target.hpp"
#include "net/http.hpp"
#include "providers/grok/grok.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace meterly;
  const std::string_view input = fuzz::text(data, size);
  const std::size_t newline = input.find('\n');
  const std::string_view prefix = newline == std::string_view::npos ? std::string_view("https://auth.x.ai::")
                                                                    : input.substr(0, newline);
  const std::string_view file = newline == std::string_view::npos ? input : input.substr(newline + 1);
  const auto login = chooseGrokLogin(file, prefix);
  if (login) FUZZ_CHECK(isHeaderSafe(login->key));
  return 0;
}
