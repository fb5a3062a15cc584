#include "model/snapshot.hpp"

#include <algorithm>
#include <cmath>

#include "model/pace.hpp"
#include "util/json_types.hpp"

namespace meterly {

// NaN needs its own test because std::clamp would hand it back unchanged; infinities end at the
// limits, so +inf gives 1000000.
double finitePercent(double value) {
  constexpr double kLimit = 1e6;
  if (std::isnan(value)) return 0;
  return std::clamp(value, -kLimit, kLimit);
}
namespace {

// An absent value becomes null, so its key stays in the object; `encode` runs only when there is a
// value.
template <typename T, typename F>
Json optional(const std::optional<T>& value, F&& encode) {
  return value ? encode(*value) : Json(nullptr);
}

Json encodeTotals(const TokenTotals& t) {
  Json j = Json::object();
  j["inputTokens"] = t.inputTokens;
  j["outputTokens"] = t.outputTokens;
  j["cacheReadTokens"] = t.cacheReadTokens;
  j["cacheWriteTokens"] = t.cacheWriteTokens;
  j["costUsd"] = t.costUsd;
  j["cacheSavedUsd"] = t.cacheSavedUsd;
  return j;
}

Json tokensJson(const TokenSummary& s) {
  Json j = Json::object();
  j["today"] = encodeTotals(s.today);
  j["last7Days"] = encodeTotals(s.last7Days);
  j["last30Days"] = encodeTotals(s.last30Days);
  // Starting from an array makes a summary without days encode as [] and not as null.
  Json daily = Json::array();
  for (const auto& d : s.daily) {
    Json e = Json::object();
    e["date"] = d.date;
    e["costUsd"] = d.costUsd;
    e["tokens"] = d.tokens;
    daily.push_back(std::move(e));
  }
  j["daily"] = std::move(daily);
  Json models = Json::array();
  for (const auto& m : s.models) {
    Json e = Json::object();
    e["model"] = m.model;
    e["tokens"] = encodeTotals(m.tokens);
    e["priced"] = m.priced;
    e["minutes"] = m.minutes;
    models.push_back(std::move(e));
  }
  j["models"] = std::move(models);
  j["priced"] = s.priced;
  j["sources"] = s.sources;
  return j;
}

Json activityJson(const ActivitySummary& a) {
  Json j = Json::object();
  j["todayMinutes"] = a.todayMinutes;
  j["weekMinutes"] = a.weekMinutes;
  Json daily = Json::array();
  for (const auto& d : a.daily) {
    Json e = Json::object();
    e["date"] = d.date;
    e["minutes"] = d.minutes;
    daily.push_back(std::move(e));
  }
  j["daily"] = std::move(daily);
  return j;
}

// A window's pace as of the snapshot's reading: the use was read then, so the share gone by is taken then
// too, and the figures depend on the snapshot alone.
Json paceJson(const UsageWindow& w, UtcTime readAt) {
  // A five-hour window read at 60 % with three hours left has elapsed 0.4 and projected 150; the
  // remaining 40 % lasts 2 h × 40 / 60, so exhaustsAt is 1 h 20 min after the reading.
  const auto pace = windowPace(w, readAt);
  if (!pace) return nullptr;
  Json j = Json::object();
  j["elapsed"] = pace->elapsed;
  j["projected"] = optional(pace->projected, [](double v) { return Json(v); });
  j["exhaustsAt"] = optional(pace->exhaustsAt, [](UtcTime t) { return Json(formatRfc3339(t)); });
  return j;
}

Json snapshotJson(const Snapshot& s) {
  Json j = Json::object();
  j["id"] = s.id;
  j["name"] = s.name;
  j["plan"] = optional(s.plan, [](const std::string& v) { return Json(v); });
  j["status"] = toString(s.status);
  j["message"] = optional(s.message, [](const std::string& v) { return Json(v); });
  Json windows = Json::array();
  for (const auto& w : s.windows) {
    Json e = Json::object();
    e["id"] = w.id;
    e["label"] = w.label;
    e["usedPercent"] = w.usedPercent;
    e["resetsAt"] = optional(w.resetsAt, [](UtcTime t) { return Json(formatRfc3339(t)); });
    e["pace"] = paceJson(w, s.updatedAt);
    windows.push_back(std::move(e));
  }
  j["windows"] = std::move(windows);
  // Null here means no summary at all, which differs from a summary whose totals are zero.
  j["tokens"] = optional(s.tokens, tokensJson);
  j["readingLogs"] = s.readingLogs;
  j["activity"] = optional(s.activity, activityJson);
  j["updatedAt"] = formatRfc3339(s.updatedAt);
  return j;
}

}  // namespace

std::string_view toString(SnapshotStatus status) {
  switch (status) {
    case SnapshotStatus::Ok:
      return "ok";
    case SnapshotStatus::Stale:
      return "stale";
    case SnapshotStatus::Error:
      return "error";
    case SnapshotStatus::Unconfigured:
      return "unconfigured";
  }
  // Reached only by a value outside the enumerators, which then reads as an error.
  return "error";
}

// Sets just the identity and the reading time; the other fields keep their defaults for the caller
// to fill. If the use is read later than `now`, updatedAt must move with it, or the pace is
// measured from the wrong instant.
Snapshot newSnapshot(const ProviderSpec& spec, UtcTime now) {
  Snapshot s;
  s.id = spec.id;
  s.name = spec.name;
  s.updatedAt = now;
  return s;
}

Snapshot newSnapshot(const ProviderSpec& spec, const platform::Clock& clock) {
  return newSnapshot(spec, clock.utcNow());
}

void keepWindowsWithinBound(Snapshot& snapshot) {
  if (snapshot.windows.size() <= kMaxWindowsPerSnapshot) return;
  const std::size_t dropped = snapshot.windows.size() - kMaxWindowsPerSnapshot;
  snapshot.windows.resize(kMaxWindowsPerSnapshot);
  const std::string note = dropped == 1 ? "Mais 1 limite da resposta não é mostrado."
                                        : "Mais " + std::to_string(dropped) + " limites da resposta não são mostrados.";
  snapshot.message = snapshot.message && !snapshot.message->empty() ? *snapshot.message + " " + note : note;
}

std::string encodeSnapshot(const Snapshot& snapshot) { return dumpCompact(snapshotJson(snapshot)); }

// Keeps the order of the vector; an empty one gives an empty array.
std::string encodeSnapshots(const std::vector<Snapshot>& snapshots) {
  Json list = Json::array();
  for (const auto& s : snapshots) list.push_back(snapshotJson(s));
  return dumpCompact(list);
}

Json toJson(const Snapshot& snapshot) { return snapshotJson(snapshot); }
Json toJson(const TokenSummary& tokens) { return tokensJson(tokens); }
Json toJson(const ActivitySummary& activity) { return activityJson(activity); }


}  // namespace meterly
