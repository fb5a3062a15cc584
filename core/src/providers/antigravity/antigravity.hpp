#pragma once
// The Antigravity adapter: runs the `agy` tool where its login lives and reads its usage report.
#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "model/snapshot.hpp"
#include "discovery/sources.hpp"

namespace meterly {

struct RefreshContext;

inline constexpr std::chrono::seconds kAgyTimeout{45};

// The windows of a report (the tool's trimmed output); nothing when it does not read or is not a success.
std::optional<std::vector<UsageWindow>> antigravityWindows(std::string_view output);
// (1 − r) × 100 with r clamped to 0..1, rounded to one decimal, halves away from zero.
double antigravityUsedPercent(double remainingFraction);

Snapshot fetchAntigravity(const std::vector<Source>& sources, RefreshContext& context);

}  // namespace meterly
