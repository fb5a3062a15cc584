#pragma once
// Signatures of update packages: an Ed25519 public key and signature files in minisign's text format.
//
// The key is given as the base64 of the whole two-line key file; its second line holds the algorithm tag
// "Ed", the 8-byte key id and the 32-byte key. A signature file has four lines: an untrusted comment, the
// base64 of the tag ("ED": the signature covers the BLAKE2b-512 digest of the file; "Ed": the file itself),
// the key id and the 64-byte signature, then "trusted comment: …" and the base64 of a second signature over
// the first one followed by the trusted comment's text.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace meterly::update {

struct PublicKey {
  std::array<std::uint8_t, 8> keyId{};
  std::array<std::uint8_t, 32> key{};
};

// The key from the base64 text of its key file; nothing when it is not one.
std::optional<PublicKey> parsePublicKey(std::string_view base64KeyFile);

// Checks `data` against a signature file's text. Nothing when it verifies (and then `trustedComment`, when
// given, holds the signed comment's text); otherwise the reason, in Portuguese, for the user.
std::optional<std::string> verifySignature(std::string_view data, std::string_view signatureFile, const PublicKey& key,
                                           std::string* trustedComment = nullptr);

}  // namespace meterly::update
