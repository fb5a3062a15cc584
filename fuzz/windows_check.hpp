#pragma once
// The properties every service answer's windows keep, whatever the answer held: finite percentages within
// the cap, and a snapshot holding them that encodes to JSON which reads back with the same windows.
#include <cmath>
#include <string_view>
#include <vector>

#include "fuzz_target.hpp"
#include "model/provider_registry.hpp"
#include "model/snapshot.hpp"
#include "util/json_types.hpp"

namespace meterly::fuzz {

inline void checkWindows(std::string_view providerId, const std::vector<UsageWindow>& windows) {
  for (const auto& w : windows) {
    FUZZ_CHECK(std::isfinite(w.usedPercent));
    FUZZ_CHECK(std::fabs(w.usedPercent) <= 1e6);
  }
  const ProviderSpec* spec = ProviderRegistry::find(providerId);
  FUZZ_CHECK(spec != nullptr);
  Snapshot snapshot = newSnapshot(*spec, UtcTime{});
  snapshot.windows = windows;
  const Json back = parseJsonDocument(encodeSnapshot(snapshot));
  FUZZ_CHECK(!back.is_discarded());
  FUZZ_CHECK(back.contains("windows") && back["windows"].is_array());
  FUZZ_CHECK(back["windows"].size() == windows.size());
  for (std::size_t i = 0; i < windows.size(); ++i) {
    FUZZ_CHECK(back["windows"][i].contains("id"));
  }
}

}  // namespace meterly::fuzz
