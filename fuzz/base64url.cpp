// base64url and base64 against a plain bit-by-bit decoder written here: both accept exactly the same texts
// (alphabet, length, zero unused bits, padding) and give the same bytes.
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_target.hpp"
#include "util/base64url.hpp"

namespace {

int sextet(char c, bool url) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == (url ? '-' : '+')) return 62;
  if (c == (url ? '_' : '/')) return 63;
  return -1;
}

// Unpadded text in the given alphabet, decoded group by group: four characters make three bytes, a last
// group of two or three makes one or two, and the bits they leave over must be zero.
std::optional<std::string> reference(std::string_view text, bool url) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const std::size_t n = text.size() - i < 4 ? text.size() - i : 4;
    if (n == 1) return std::nullopt;
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const int v = k < n ? sextet(text[i + k], url) : 0;
      if (v < 0) return std::nullopt;
      group = (group << 6) | static_cast<std::uint32_t>(v);
    }
    const std::size_t bytes = n - 1;
    const std::uint32_t kept = (group >> (8 * (3 - bytes))) << (8 * (3 - bytes));
    if (kept != group) return std::nullopt;
    for (std::size_t b = 0; b < bytes; ++b) out.push_back(static_cast<char>((group >> (16 - 8 * b)) & 0xFF));
  }
  return out;
}

// Padded text: whole groups of four, with at most two '=' at the end standing for the missing characters.
std::optional<std::string> referencePadded(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  return reference(text.substr(0, text.size() - pad), false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace meterly;
  const std::string_view input = fuzz::text(data, size);
  FUZZ_CHECK(decodeBase64Url(input) == reference(input, true));
  FUZZ_CHECK(decodeBase64(input) == referencePadded(input));
  return 0;
}
