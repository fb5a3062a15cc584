#pragma once
// The Kimi adapter: Kimi Code's logins in its credentials folder, the coding API's usage counters.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_types.hpp"
#include "model/snapshot.hpp"
#include "discovery/sources.hpp"

namespace meterly {

struct RefreshContext;

inline constexpr std::string_view kKimiApiEnv = "METERLY_KIMI_API";
inline constexpr std::string_view kKimiApiDefault = "https://api.kimi.com";

struct KimiLogin {
  std::string accessToken;  // a secret: sent only as the bearer of the usage request
  std::optional<double> expiresAt;
};

std::optional<KimiLogin> parseKimiCredential(std::string_view text);
// The base address from config.toml's [providers."managed:kimi-code"] table, when it gives an https one.
std::optional<std::string> kimiBaseFromConfig(std::string_view configText);
std::optional<std::string> kimiPlanLabel(const Json& body);
std::vector<UsageWindow> kimiWindows(const Json& body);
// Whether `later` wins over `current` by the total order of doubles (ties go to the later).
bool kimiLaterWins(double current, double later);

Snapshot fetchKimi(const std::vector<Source>& sources, RefreshContext& context);

}  // namespace meterly
