#pragma once
// The ChatGPT adapter: the Codex CLI's login, the ChatGPT back end's usage of the account's rate limits, and
// the token ledger's figures from Codex's logs.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_types.hpp"
#include "model/snapshot.hpp"
#include "discovery/sources.hpp"

namespace meterly {

struct RefreshContext;

inline constexpr std::string_view kChatGptWebEnv = "METERLY_CHATGPT_WEB";
inline constexpr std::string_view kChatGptWebDefault = "https://chatgpt.com";

struct CodexLogin {
  std::string accessToken;  // a secret: sent only as the bearer of the usage request
  std::optional<std::string> accountId;
  std::optional<std::int64_t> expiresAt;  // seconds since the epoch, from the token's "exp"
};

// The "exp" claim of a JSON Web Token, when it is a signed 64-bit integer.
std::optional<std::int64_t> jwtExpiry(std::string_view token);
std::optional<CodexLogin> parseCodexAuth(std::string_view text);
std::optional<std::string> codexPlanLabel(const Json& body);
std::vector<UsageWindow> codexWindows(const Json& body);

Snapshot fetchCodex(const std::vector<Source>& sources, RefreshContext& context);

}  // namespace meterly
