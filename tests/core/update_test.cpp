// The updater's pure parts, in both builds (so libgcrypt's Ed25519 and BLAKE2b run under Wine too): version
// order, the manifest's reading, base64, and a signature made once with a throwaway key.
#include <gtest/gtest.h>

#include "update/signature.hpp"
#include "update/updater.hpp"
#include "util/base64url.hpp"

namespace meterly::update {
namespace {

TEST(Versions, CompareAsSemanticVersions) {
  const struct {
    const char* a;
    const char* b;
    // Sign of a against b, or nullopt when a is not a full version: a part missing, a leading
    // zero, an empty pre-release, a prefix, a trailing space, or a number such as
    // 99999999999999999999, past 64 bits.
    std::optional<int> order;
  } cases[] = {
      {"1.0.0", "1.0.0", 0},          {"1.0.1", "1.0.0", 1},         {"1.10.0", "1.9.9", 1},
      {"2.0.0", "10.0.0", -1},        {"1.0.0-rc.1", "1.0.0", -1},   {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1}, {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0-beta.11", 1},        {"1.0.0+b.1", "1.0.0+b.2", 0},
      {"1.0", "1.0.0", std::nullopt}, {"01.0.0", "1.0.0", std::nullopt}, {"1.0.0-", "1.0.0", std::nullopt},
      {"1.0.0-01", "1.0.0", std::nullopt}, {"v1.0.0", "1.0.0", std::nullopt}, {"1.0.0 ", "1.0.0", std::nullopt},
      {"99999999999999999999.0.0", "1.0.0", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    // Swapping the arguments must negate the order: beta.2 against beta.11 gives -1, so the
    // reverse gives 1. Pairs without an order have nothing to negate.
    if (c.order) {
      EXPECT_EQ(compareVersions(c.b, c.a), -*c.order) << c.b << " vs " << c.a;
    }
  }
}

TEST(Base64, StandardAlphabetWithPadding) {
  EXPECT_EQ(decodeBase64("aGk="), "hi");
  EXPECT_EQ(decodeBase64("aGkh"), "hi!");
  EXPECT_EQ(decodeBase64("+/8="), std::string("\xfb\xff", 2));
  EXPECT_EQ(decodeBase64(""), "");
  // Refused in turn: missing padding, padding inside, too much padding, leftover bits that are not
  // zero (l is 37, binary 100101, and its last two bits belong to no byte), the URL alphabet, and
  // a trailing newline.
  for (const char* bad : {"aGk", "aG=k", "a===", "aGl=", "-_8=", "aGk=\n"}) EXPECT_FALSE(decodeBase64(bad)) << bad;
}

// A key pair made once for this test and thrown away; the signatures are of "hello\n".
constexpr const char* kKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNzdGQjZBREIzNzFBMTg5NQpSV1NWR0JvMzIycjdkOTRiMXRjanFCVlhMTGlrbWRTQWpLSWpqdEhBWXpMOUVjSXJ1d256REpVMAo=";
constexpr const char* kPrehashed =
    "untrusted comment: signature from minisign secret key\n"
    "RUSVGBo322r7d9KueAbjctazouY1JGHvOscxcPTuaYWaGDIGX6lUASh9qdkoODfhMLSOfhhh3Exju5TTdqKsZyzVIruUTZfHBwg=\n"
    "trusted comment: meterly 1.0\n"
    "2TcYK9LU0VEsa3z1al0ZDPWqb440rX0/HgTJUw+kacfF0Nx/02N1uYkPNzO3sFUoXKwrrJhYHA6DQK6c0/86Cg==\n";
// The legacy form signs the message itself instead of its hash. This text also has CRLF line ends,
// so both kinds must parse.
constexpr const char* kLegacy =
    "untrusted comment: signature from minisign secret key\r\n"
    "RWSVGBo322r7d/3WzL2zQTpl9CcdKPeymE7h/Q5kPcgvlRjBiC+xMoP/Qt9K//SJ965qSZxKFQehnmHejJaYlK6Y85ovhv4B9QY=\r\n"
    "trusted comment: timestamp:1797226191\tfile:f\r\n"
    "DDmxjTBPAK0QyYbs83I5pDgBix57MKxrx8eV+xoz+tXDW8jOeih9DIALcZyALtzwNkt1HuEQHChPAcmlT5xnAw==\r\n";

TEST(Signatures, VerifyBothFormsAndRefuseAnyChange) {
  const auto key = parsePublicKey(kKey);
  ASSERT_TRUE(key);
  EXPECT_EQ(std::string(kKey).size(), 152u);
  // nullopt means that the signature holds; a refusal returns its message, so a result with a
  // value is the failure.
  EXPECT_EQ(verifySignature("hello\n", kPrehashed, *key), std::nullopt);
  EXPECT_EQ(verifySignature("hello\n", kLegacy, *key), std::nullopt);
  EXPECT_EQ(verifySignature("hello!\n", kPrehashed, *key), "A assinatura do pacote não confere.");
  EXPECT_EQ(verifySignature("hello!\n", kLegacy, *key), "A assinatura do pacote não confere.");
  std::string comment = kPrehashed;
  // Only the trusted comment changes. The signature over the package still matches, so the error
  // has to come from the second signature, which covers the comment.
  comment.replace(comment.find("meterly 1.0"), 11, "meterly 2.0");
  EXPECT_EQ(verifySignature("hello\n", comment, *key), "O comentário confiável da assinatura foi alterado.");
  PublicKey other = *key;
  // One flipped bit in the id, with the rest of the key untouched, must be reported as another key
  // and not as a bad signature.
  other.keyId[0] ^= 1;
  EXPECT_EQ(verifySignature("hello\n", kPrehashed, other), "O pacote foi assinado com outra chave.");
  EXPECT_EQ(verifySignature("hello\n", "untrusted comment: x\n", *key), "A assinatura do pacote não está no formato esperado.");
  for (const char* bad : {"", "aGk=", "dW50cnVzdGVkIGNvbW1lbnQ6IHgKUldTVkdCbzMyMnI3ZA=="}) {
    EXPECT_FALSE(parsePublicKey(bad)) << bad;
  }
}

TEST(Manifest, ReadForThisPlatform) {
  UpdaterConfig config;
  config.currentVersion = "1.0.0";
  config.platform = "windows-x86_64";
  const std::string sig = "dW50cnVzdGVkIGNvbW1lbnQ6IHgK";
  // The linux entry's signature, x, is not valid base64, yet the read must succeed: another
  // platform's entry does not spoil this one.
  const auto r = readManifest(R"({"version":"1.1.0","notes":null,"pub_date":"2026-12-14T06:00:00Z","platforms":{)"
                              R"("linux-x86_64":{"url":"https://h/l","signature":"x"},)"
                              R"("windows-x86_64":{"url":"https://h/w.exe","signature":")" + sig + R"("}}})",
                              config);
  ASSERT_TRUE(std::holds_alternative<Release>(r));
  // A null notes becomes nullopt, and the signature is held already decoded from base64, the form
  // verifySignature takes.
  EXPECT_EQ(std::get<Release>(r), (Release{"1.1.0", std::nullopt, "https://h/w.exe", "untrusted comment: x\n"}));
}

}  // namespace
}  // namespace meterly::update
