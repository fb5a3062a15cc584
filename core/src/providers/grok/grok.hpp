#pragma once
// The Grok adapter: the Grok CLI's login (renewed by running the tool when it is about to expire), and
// xAI's billing proxy for the period's credits and the monthly limit.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_types.hpp"
#include "model/snapshot.hpp"
#include "discovery/sources.hpp"

namespace meterly {

struct RefreshContext;

inline constexpr std::string_view kGrokApiEnv = "METERLY_GROK_API";
inline constexpr std::string_view kGrokApiDefault = "https://cli-chat-proxy.grok.com";
inline constexpr std::string_view kGrokAuthEnv = "METERLY_GROK_AUTH";
inline constexpr std::string_view kGrokAuthDefault = "https://auth.x.ai";

struct GrokLogin {
  std::string key;  // a secret: sent only as the bearer of the billing requests
  std::optional<std::int64_t> expiresAt;  // seconds since the epoch (any year)
};

// The chosen login among an auth.json's entries whose key starts with `prefix` (keys in byte order).
std::optional<GrokLogin> chooseGrokLogin(std::string_view authJson, std::string_view prefix);
// The renewal program of a source: bin/grok(.exe) in a Windows folder; in WSL the tool inside the Grok folder.
std::string grokRenewalProgram(const Source& source);
std::optional<UsageWindow> grokCreditsWindow(const Json& body);
std::optional<UsageWindow> grokMonthlyWindow(const Json& body);

Snapshot fetchGrok(const std::vector<Source>& sources, RefreshContext& context);

}  // namespace meterly
