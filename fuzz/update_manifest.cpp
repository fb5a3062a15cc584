// The updater's readers on outside bytes: the release manifest (as text, then with its signature file after
// a NUL byte), the signature file and key readers, and the program-kind check. Nothing throws or reads out of
// bounds, and a manifest is taken only when its signature verifies with the build's key and names its
// version.
#include <cstdint>
#include <string>
#include <variant>

#include "fuzz_target.hpp"
#include "update/signature.hpp"
#include "update/updater.hpp"

namespace {

// A key pair made once for the tests and thrown away (its secret key is gone).
constexpr const char* kKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNzdGQjZBREIzNzFBMTg5NQpSV1NWR0JvMzIycjdkOTRiMXRjanFCVlhMTGlrbWRTQWpLSWpqdEhBWXpMOUVjSXJ1d256REpVMAo=";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace meterly::update;
  const std::string_view input = meterly::fuzz::text(data, size);
  const std::size_t cut = input.find('\0');
  const std::string_view manifest = input.substr(0, cut);
  const std::string_view signature = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);

  UpdaterConfig config;
  config.currentVersion = "0.0.1";
  config.platform = "linux-x86_64";
  config.publicKey = kKey;
  const CheckResult plain = readManifest(manifest, config);
  if (const auto* release = std::get_if<Release>(&plain)) {
    FUZZ_CHECK(release->url.starts_with("https://"));
    FUZZ_CHECK(compareVersions(release->version, config.currentVersion).value_or(0) > 0);
  }
  const CheckResult taken = readSignedManifest(manifest, signature, config);
  if (std::holds_alternative<Release>(taken)) {
    const auto key = parsePublicKey(kKey);
    FUZZ_CHECK(key);
    std::string comment;
    FUZZ_CHECK(!verifySignature(manifest, signature, *key, &comment));
    FUZZ_CHECK(comment == manifestComment(std::get<Release>(taken).version));
    FUZZ_CHECK(std::get<Release>(taken) == std::get<Release>(plain));
  }
  (void)parsePublicKey(manifest);
  (void)checkProgramKind(input, "linux-x86_64");
  (void)checkProgramKind(input, "windows-x86_64");
  return 0;
}
