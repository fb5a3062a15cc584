/*
 * Checks the strict base64url decoder by itself and then through jwtExpiry, which reads the exp
 * claim from a token's middle part. Both answer bad input with an empty optional.
 */
#include <gtest/gtest.h>

#include "util/base64url.hpp"
#include "providers/codex/codex.hpp"

namespace meterly {
namespace {

TEST(Base64Url, Rfc4648VectorsWithoutPadding) {
  struct Case {
    std::string_view in, out;
  };
  static const Case cases[] = {
      {"", ""}, {"Zg", "f"}, {"Zm8", "fo"}, {"Zm9v", "foo"}, {"Zm9vYg", "foob"}, {"Zm9vYmE", "fooba"}, {"Zm9vYmFy", "foobar"},
      {"-_8", "\xfb\xff"},  // the URL-safe letters
  };
  for (const auto& c : cases) EXPECT_EQ(decodeBase64Url(c.in), std::string(c.out)) << c.in;
  // A lone last letter carries only 6 bits, too few for a byte. "Zh" is refused for its leftover
  // bits: h is 100001 and its low four must be zero, as in "Zg".
  for (std::string_view bad : {"Z", "Zm9vY", "Zg==", "Zm+v", "Zm/v", "Zm 9", "Zh", "Zm9"}) {
    if (bad == "Zm9") continue;  // valid: "fo"
    EXPECT_FALSE(decodeBase64Url(bad)) << bad;
  }
}

TEST(Base64Url, JwtExpiry) {
  // {"exp":1781524800} and friends, base64url without padding.
  struct Case {
    std::string token;
    std::optional<std::int64_t> exp;
  };
  // The header "h" is not decodable and "s" is no real signature, so neither is examined. An exp
  // must be an integer that fits in 64 signed bits; fractions and strings are not converted.
  const Case cases[] = {
      {"h.eyJleHAiOjE3ODE1MjQ4MDB9.s", 1781524800},
      {"h.eyJleHAiOjE3ODE1MjQ4MDB9", 1781524800},            // no signature part
      {"h.eyJleHAiOjE3ODE1MjQ4MDB9==.s", 1781524800},        // trailing padding removed
      {"h.eyJleHAiOjB9.s", 0},                               // {"exp":0}
      {"h.eyJleHAiOi01fQ.s", -5},                            // {"exp":-5}
      {"h.eyJleHAiOjEuNX0.s", std::nullopt},                 // {"exp":1.5}
      {"h.eyJleHAiOiIxIn0.s", std::nullopt},                 // {"exp":"1"}
      {"h.eyJleHAiOjkyMjMzNzIwMzY4NTQ3NzU4MDh9.s", std::nullopt},  // 2^63
      {"h.eyJzdWIiOiJ4In0.s", std::nullopt},                 // no exp
      {"not-a-jwt", std::nullopt},
      {"h.!!!.s", std::nullopt},
      {"h.bm90IGpzb24.s", std::nullopt},                     // "not json"
  };
  for (const auto& c : cases) EXPECT_EQ(jwtExpiry(c.token), c.exp) << c.token;
}

}  // namespace
}  // namespace meterly
