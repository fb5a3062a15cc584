#pragma once
// The record of one service as every view shows it, and its JSON form (a wire format: member order,
// nulls and number forms are fixed).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/provider_registry.hpp"
#include "util/time.hpp"
#include "platform/system.hpp"

namespace meterly {

enum class SnapshotStatus : std::uint8_t { Ok, Stale, Error, Unconfigured };

std::string_view toString(SnapshotStatus status);

struct UsageWindow {
  std::string id;
  std::string label;
  double usedPercent = 0;  // normally 0 to 100; beyond 100 when over the limit; always finite
  std::optional<UtcTime> resetsAt;

  bool operator==(const UsageWindow&) const = default;
};

// A service's percentage as a window holds it: not a number reads as 0, and a value beyond a million per
// cent (an infinite one included, from a huge figure or a near-zero limit) stops there.
double finitePercent(double value);

// Window ids with a meaning beyond the adapters.
namespace window_id {
inline constexpr std::string_view kFiveHour = "five_hour";
inline constexpr std::string_view kSevenDay = "seven_day";
inline constexpr std::string_view kSevenDayOpus = "seven_day_opus";
inline constexpr std::string_view kSevenDaySonnet = "seven_day_sonnet";
inline constexpr std::string_view kMonth = "month";

// The labels the popover shows for the common windows.
inline constexpr std::string_view kFiveHourLabel = "Sessão · 5h";
inline constexpr std::string_view kSevenDayLabel = "Semana";
inline constexpr std::string_view kMonthLabel = "Mês";
}  // namespace window_id

struct TokenTotals {
  std::uint64_t inputTokens = 0;
  std::uint64_t outputTokens = 0;
  std::uint64_t cacheReadTokens = 0;
  std::uint64_t cacheWriteTokens = 0;
  double costUsd = 0;
  double cacheSavedUsd = 0;

  bool operator==(const TokenTotals&) const = default;
};

struct DailyTokens {
  std::string date;  // local calendar day, YYYY-MM-DD
  double costUsd = 0;
  std::uint64_t tokens = 0;

  bool operator==(const DailyTokens&) const = default;
};

struct ModelUsage {
  std::string model;
  TokenTotals tokens;
  bool priced = false;
  std::uint32_t minutes = 0;

  bool operator==(const ModelUsage&) const = default;
};

struct TokenSummary {
  TokenTotals today;
  TokenTotals last7Days;
  TokenTotals last30Days;
  std::vector<DailyTokens> daily;  // the last seven local days, oldest first
  std::vector<ModelUsage> models;  // most used first
  bool priced = false;
  std::vector<std::string> sources;  // labels of the login folders read

  bool operator==(const TokenSummary&) const = default;
};

struct DailyMinutes {
  std::string date;
  std::uint32_t minutes = 0;

  bool operator==(const DailyMinutes&) const = default;
};

struct ActivitySummary {
  std::uint32_t todayMinutes = 0;
  std::uint32_t weekMinutes = 0;
  std::vector<DailyMinutes> daily;  // the last seven local days, oldest first

  bool operator==(const ActivitySummary&) const = default;
};

struct Snapshot {
  ProviderId id;          // the registry's static text
  std::string_view name;  // the registry's static text
  std::optional<std::string> plan;
  SnapshotStatus status = SnapshotStatus::Ok;
  std::optional<std::string> message;
  std::vector<UsageWindow> windows;
  std::optional<TokenSummary> tokens;
  bool readingLogs = false;
  std::optional<ActivitySummary> activity;
  UtcTime updatedAt{};

  bool operator==(const Snapshot&) const = default;
};

// The starting value every adapter fills in: status ok, nothing learned, updated now.
Snapshot newSnapshot(const ProviderSpec& spec, UtcTime now);
Snapshot newSnapshot(const ProviderSpec& spec, const platform::Clock& clock = platform::systemClock());

// The windows one snapshot keeps: a service answering with many scoped limits would otherwise fill the
// popover, the tray's text and the notifications. The first ones (the service's own order) are kept; the
// snapshot's message says how many were left out.
inline constexpr std::size_t kMaxWindowsPerSnapshot = 16;
void keepWindowsWithinBound(Snapshot& snapshot);

// Compact JSON of one snapshot and of a list (the form get_snapshots, refresh and snapshots-updated carry).
// Each window ends with its pace as of updatedAt (model/pace.hpp), or null when it has none.
std::string encodeSnapshot(const Snapshot& snapshot);
std::string encodeSnapshots(const std::vector<Snapshot>& snapshots);

}  // namespace meterly

#include "util/json_types.hpp"

namespace meterly {

// The same JSON as values, for commands that embed them in larger answers.
Json toJson(const Snapshot& snapshot);
Json toJson(const TokenSummary& tokens);
Json toJson(const ActivitySummary& activity);

}  // namespace meterly
