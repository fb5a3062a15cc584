#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace meterly {

// Decodes unpadded base64url (RFC 4648 §5). Nothing for a character outside the alphabet, a length that
// leaves a single character over, or unused low bits that are not zero (a non-canonical encoding).
std::optional<std::string> decodeBase64Url(std::string_view text);

// Decodes standard base64 (RFC 4648 §4) with its padding, under the same rules.
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace meterly
