#pragma once
// The Claude adapter: Claude Code's OAuth login, Anthropic's usage endpoint, and the token ledger's figures.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_types.hpp"
#include "model/snapshot.hpp"
#include "discovery/sources.hpp"

namespace meterly {

struct RefreshContext;

inline constexpr std::string_view kClaudeApiEnv = "METERLY_CLAUDE_API";
inline constexpr std::string_view kClaudeApiDefault = "https://api.anthropic.com";

struct ClaudeLogin {
  std::string accessToken;                  // a secret: sent only as the bearer of the usage request
  std::optional<std::int64_t> expiresAtMs;  // milliseconds since the epoch
  std::optional<std::string> subscriptionType;
  std::optional<std::string> rateLimitTier;
};

// The login in a .credentials.json text; nothing when the text holds none or is not of the expected shape.
std::optional<ClaudeLogin> parseClaudeCredentials(std::string_view text);

// "Max 20x" from "max" and "default_claude_max_20x"; nothing without a subscription type.
std::optional<std::string> claudePlanLabel(const ClaudeLogin& login);

// The windows of a usage answer (both shapes; fixed keys first).
std::vector<UsageWindow> claudeWindows(const Json& body);

// Seconds of back-off asked by a retry-after header: digits with at most one leading "+"; 60 otherwise.
std::int64_t claudeRetryAfterSeconds(const std::optional<std::string>& header);

Snapshot fetchClaude(const std::vector<Source>& sources, RefreshContext& context);

}  // namespace meterly
