/*
 * Asks the `agy` command for its usage report and turns the JSON into usage windows.
 * fetchAntigravity tries the sources in order and stops at the first whose report gives at least
 * one window; a failing source leaves its reason in the message, which the next failure replaces.
 * antigravityWindows checks the report level by level: apart from the status, a missing or null
 * member is tolerated, while one of the wrong kind rejects the report as a whole. No usage data is
 * kept between calls.
 */
#include "providers/antigravity/antigravity.hpp"

#include <cmath>

#include "providers/runner.hpp"
#include "util/json_types.hpp"
#include "util/calendar.hpp"
#include "util/time.hpp"
#include "providers/dispatch.hpp"

namespace meterly {
namespace {

std::string_view trimmed(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// A member that must have the given kind when present; null counts as absent. False: the report does not read.
template <typename Check>
bool member(const Json& object, const char* key, Check is, const Json*& out) {
  // Cleared first, so a caller that gets true can tell an absent member by its null pointer.
  out = nullptr;
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!is(*it)) return false;
  out = &*it;
  return true;
}

const auto isString = [](const Json& v) { return v.is_string(); };
const auto isObject = [](const Json& v) { return v.is_object(); };
const auto isArray = [](const Json& v) { return v.is_array(); };
const auto isNumber = [](const Json& v) { return v.is_number(); };

std::string groupPrefix(const Json* name) {
  if (!name) return "Antigravity";
  std::string_view n = name->get_ref<const std::string&>();
  if (n == "Claude and GPT models") return "Claude/GPT";
  if (n == "Gemini Models") return "Gemini";
  while (n.starts_with("Gemini 4 ")) n.remove_prefix(9);
  return std::string(n);
}

}  // namespace

double antigravityUsedPercent(double r) {
  // A remainder of 0.8766 becomes 0.1234 × 1000 = 123.4, rounds to 123 and gives 12.3; values
  // outside 0..1 end at 100 or 0.
  const double clamped = std::clamp(r, 0.0, 1.0);
  return std::round((1 - clamped) * 100 * 10) / 10;
}

std::optional<std::vector<UsageWindow>> antigravityWindows(std::string_view output) {
  const Json report = parseJsonDocument(trimmed(output));
  if (report.is_discarded() || !report.is_object()) return std::nullopt;
  const Json *status, *command, *data, *groups;
  if (!member(report, "status", isString, status) || !member(report, "command", isObject, command)) return std::nullopt;
  if (!status || *status != "SUCCESS") return std::nullopt;
  std::vector<UsageWindow> windows;
  // A success without the inner members is a readable report with no windows, not a failure to
  // read.
  if (!command) return windows;
  if (!member(*command, "data", isObject, data)) return std::nullopt;
  if (!data) return windows;
  if (!member(*data, "groups", isArray, groups)) return std::nullopt;
  if (!groups) return windows;
  for (const auto& group : *groups) {
    if (!group.is_object()) return std::nullopt;
    const Json *name, *buckets;
    if (!member(group, "name", isString, name) || !member(group, "buckets", isArray, buckets)) return std::nullopt;
    const std::string prefix = groupPrefix(name);
    if (!buckets) continue;
    for (const auto& bucket : *buckets) {
      if (!bucket.is_object()) return std::nullopt;
      const Json *id, *remaining, *reset, *window;
      if (!member(bucket, "id", isString, id) || !member(bucket, "remaining_fraction", isNumber, remaining) ||
          !member(bucket, "reset_time", isString, reset) || !member(bucket, "window", isString, window)) {
        return std::nullopt;
      }
      std::optional<UtcTime> resetsAt;
      if (reset) {
        const std::string& text = reset->get_ref<const std::string&>();
        resetsAt = parseRfc3339(text);
        if (!resetsAt && !parseRfc3339Seconds(text)) return std::nullopt;  // beyond 2261: no reset time
      }
      // Members are checked before this skip, so a wrong kind or a malformed reset time rejects
      // the report even in a bucket that would be left out.
      if (!id || !remaining) continue;
      const std::string& bucketId = id->get_ref<const std::string&>();
      UsageWindow w;
      if (bucketId == "gemini-5h" || bucketId == window_id::kFiveHour) {
        w.id = window_id::kFiveHour;
        w.label = "Gemini · 5h";
      } else if (bucketId == "gemini-weekly" || bucketId == window_id::kSevenDay) {
        w.id = window_id::kSevenDay;
        w.label = "Gemini · semana";
      } else {
        // With the group "Claude and GPT models", the window "weekly" makes "Claude/GPT · semana",
        // "daily" is kept as it stands and a missing one makes "Claude/GPT · limite".
        const std::string windowText =
            !window ? "limite" : *window == "weekly" ? "semana" : window->get<std::string>();
        w.id = bucketId;
        w.label = prefix + " · " + windowText;
      }
      w.usedPercent = finitePercent(antigravityUsedPercent(remaining->get<double>()));
      w.resetsAt = resetsAt;
      windows.push_back(std::move(w));
    }
  }
  return windows;
}

Snapshot fetchAntigravity(const std::vector<Source>& sources, RefreshContext& context) {
  Snapshot s = newSnapshot(*ProviderRegistry::find("antigravity"), context.clock);
  if (sources.empty()) {
    s.status = SnapshotStatus::Unconfigured;
    s.message = "Antigravity CLI não encontrado. Instale o `agy` e faça login.";
    return s;
  }
  static const std::vector<std::string> kArgs = {"--print", "/usage", "--output-format", "json", "--print-timeout", "30s"};
  std::string last;
  for (const auto& source : sources) {
    if (context.stop.stop_requested()) break;
    // The tool is given 30s through its own option, under the 45 seconds of kAgyTimeout, which
    // leaves it time to give up by itself first.
    const RunResult run = runTool(source, "agy", kArgs, kAgyTimeout, context.stop);
    if (const auto* error = std::get_if<RunError>(&run)) {
      last = error->cause.empty() ? error->message : error->message + ": " + error->cause;
      continue;
    }
    auto windows = antigravityWindows(std::get<std::string>(run));
    // A readable report with no windows counts as a failure here, so the next source gets its
    // turn.
    if (!windows || windows->empty()) {
      last = "O Antigravity não devolveu limites. Rode `agy` e confira o login.";
      continue;
    }
    s.windows = std::move(*windows);
    return s;
  }
  s.status = SnapshotStatus::Error;
  s.message = last;
  return s;
}

}  // namespace meterly
