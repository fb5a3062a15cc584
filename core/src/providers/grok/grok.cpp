/*
 * Picks a Grok login from auth.json, renews it through the Grok tool when it is near expiry, and
 * builds a snapshot from two billing requests. fetchGrok gathers logins with chooseGrokLogin, runs
 * the program named by grokRenewalProgram, and reads the file again, since only the file tells
 * whether renewal worked. The credits answer must succeed before the monthly one is asked for;
 * grokCreditsWindow and grokMonthlyWindow each turn an answer into at most one window.
 */
#include "providers/grok/grok.hpp"

#include <algorithm>

#include "providers/runner.hpp"
#include "util/calendar.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "providers/common.hpp"
#include "net/http.hpp"
#include "providers/dispatch.hpp"

namespace meterly {
namespace {

// Stays below the dispatch's default bound of 60 s, leaving up to 20 s for the requests that
// follow.
constexpr std::chrono::seconds kRenewalTimeout{40};
constexpr std::chrono::seconds kRenewalMargin{120};


std::int64_t secondsNow(const platform::Clock& clock) {
  return std::chrono::floor<std::chrono::seconds>(clock.utcNow()).time_since_epoch().count();
}

// A missing member, a non-string or an unparsable date all give nothing, so a bad date costs a
// window only its reset time.
std::optional<UtcTime> timestampAt(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return parseRfc3339(it->get_ref<const std::string&>());
}

}  // namespace

std::optional<GrokLogin> chooseGrokLogin(std::string_view authJson, std::string_view prefix) {
  const Json doc = parseJsonDocument(authJson);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  // The order decides ties: of two entries with the same expiry, the one whose key sorts last is
  // chosen.
  std::sort(keys.begin(), keys.end());  // byte order
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::optional<GrokLogin> chosen;
  for (const auto& k : keys) {
    if (k.size() < prefix.size() || k.compare(0, prefix.size(), prefix) != 0) continue;
    const Json& entry = doc.at(k);
    if (!entry.is_object()) continue;
    const auto key = entry.find("key");
    if (key == entry.end() || !key->is_string()) continue;
    GrokLogin login{key->get<std::string>(), std::nullopt};
    if (!isHeaderSafe(login.key)) continue;  // it could not travel as a header value: never sent
    // An absent or null expires_at means a login without known expiry, but one that is present and
    // unreadable drops the entry.
    if (const auto exp = entry.find("expires_at"); exp != entry.end() && !exp->is_null()) {
      if (!exp->is_string()) continue;
      login.expiresAt = parseRfc3339Seconds(exp->get_ref<const std::string&>());
      if (!login.expiresAt) continue;
    }
    if (!chosen || laterLoginWins(chosen->expiresAt, login.expiresAt)) chosen = std::move(login);
  }
  return chosen;
}

std::string grokRenewalProgram(const Source& source) {
  if (!source.wsl) {
    return pathToUtf8(source.path / "bin" / ("grok" + std::string(platform::programSuffix())));
  }
  // A discovered folder's WSL directory is the user's home; a pinned one's is the Grok folder itself (the
  // folder holding auth.json). Either way the tool lives in bin/ of the Grok folder.
  const std::string& dir = source.wsl->dir;
  const std::string folderName = pathToUtf8(source.path.filename());
  // The folder name must end dir as a whole path component: with ".grok", "/home/a/.grok" is
  // pinned, while "/home/a" and "/home/a/my.grok" are not.
  const bool pinnedFolder = !folderName.empty() && dir.size() >= folderName.size() &&
                            dir.compare(dir.size() - folderName.size(), folderName.size(), folderName) == 0 &&
                            (dir.size() == folderName.size() || dir[dir.size() - folderName.size() - 1] == '/');
  // Keeps a root directory from giving a double slash: "/" becomes "/.grok/bin/grok".
  const std::string base = dir == "/" ? "" : dir;
  return pinnedFolder ? base + "/bin/grok" : base + "/.grok/bin/grok";
}

std::optional<UsageWindow> grokCreditsWindow(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  const auto config = body.find("config");
  if (config == body.end() || !config->is_object()) return std::nullopt;
  const auto period = config->find("currentPeriod");
  if (period == config->end() || !period->is_object()) return std::nullopt;
  // The percentage starts at zero, so a period without creditUsagePercent is still reported, as
  // unused.
  UsageWindow w{std::string(window_id::kSevenDay), "Semana · créditos", 0.0, timestampAt(*period, "end")};
  if (const auto pct = config->find("creditUsagePercent"); pct != config->end() && pct->is_number()) {
    w.usedPercent = finitePercent(pct->get<double>());
  }
  return w;
}

std::optional<UsageWindow> grokMonthlyWindow(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  const auto config = body.find("config");
  if (config == body.end()) return std::nullopt;
  const Json::json_pointer limitPtr("/monthlyLimit/val"), usedPtr("/used/val");
  // The pointer lookup is false when any step of the path is missing, so the at() below cannot
  // throw.
  if (!config->contains(limitPtr)) return std::nullopt;
  const Json& limit = config->at(limitPtr);
  // Rejects zero before it becomes the divisor below; written as a negation so that NaN fails too.
  if (!limit.is_number() || !(limit.get<double>() > 0)) return std::nullopt;
  double used = 0;
  // A missing, non-numeric or negative figure counts as nothing used.
  if (config->contains(usedPtr) && config->at(usedPtr).is_number() && config->at(usedPtr).get<double>() >= 0) {
    used = config->at(usedPtr).get<double>();
  }
  std::optional<UtcTime> reset;
  if (config->is_object()) reset = timestampAt(*config, "billingPeriodEnd");
  // For example, 25 used of a limit of 200 gives 12.5 percent.
  return UsageWindow{std::string(window_id::kMonth), std::string(window_id::kMonthLabel), finitePercent(used / limit.get<double>() * 100), reset};
}

Snapshot fetchGrok(const std::vector<Source>& sources, RefreshContext& context) {
  Snapshot s = newSnapshot(*ProviderRegistry::find("grok"), context.clock);
  auto fail = [&s](SnapshotStatus status, std::string message) {
    s.status = status;
    s.message = std::move(message);
    return s;
  };
  // Empty, like the other address variables, means the default.
  const auto configuredAuth = context.system.env(kGrokAuthEnv);
  const std::string prefix =
      (configuredAuth && !configuredAuth->empty() ? *configuredAuth : std::string(kGrokAuthDefault)) + "::";
  const auto loginsIn = [&prefix](const Source& source) {
    return loginInFile(source.path / "auth.json", [&prefix](std::string_view text) { return chooseGrokLogin(text, prefix); });
  };
  auto chosen = chooseLogin(sources, loginsIn, [](const GrokLogin& current, const GrokLogin& later) {
    return laterLoginWins(current.expiresAt, later.expiresAt);
  });
  if (!chosen) return fail(SnapshotStatus::Unconfigured, "Sem login do Grok. Rode `grok login`.");

  // With 120 s of margin, a login expiring at second 1000 is renewed from second 880 on; one
  // without expiry is never renewed here.
  if (chosen->login.expiresAt && secondsNow(context.clock) + kRenewalMargin.count() >= *chosen->login.expiresAt) {
    // The tool renews its own login when it runs; whatever the run says, the file decides.
    runTool(*chosen->source, grokRenewalProgram(*chosen->source), {"models"}, kRenewalTimeout, context.stop);
    // Only the chosen folder is read again. If it now holds no usable login, the old one stays and
    // may serve out its last seconds.
    if (auto renewed = loginsIn(*chosen->source); !renewed.empty()) chosen->login = std::move(renewed.front());
  }
  // The clock is read anew because the tool's run may have outlasted the old token.
  if (chosen->login.expiresAt && secondsNow(context.clock) >= *chosen->login.expiresAt) {
    return fail(SnapshotStatus::Error, "Token do Grok expirou. Abra o Grok uma vez para renovar.");
  }

  const std::string configured = context.system.env(kGrokApiEnv).value_or(std::string(kGrokApiDefault));
  const auto origin = serviceOrigin(context.system, kGrokApiEnv, kGrokApiDefault);
  static constexpr StatusMessage kStatuses[] = {
      {401, "O Grok recusou o token. Abra o Grok para renovar o login."},
      {403, "O Grok recusou o token. Abra o Grok para renovar o login."},
  };
  const AnswerMessages messages{"sem conexão com " + originHost(origin ? *origin : configured),
                                "resposta inesperada do Grok", "Grok respondeu ", kStatuses};
  if (!origin) return fail(SnapshotStatus::Error, messages.noConnection);

  HttpRequest request;
  request.url = *origin + "/v1/billing?format=credits";
  request.bearer = chosen->login.key;
  request.headers = {{"Accept", "application/json"}};
  const JsonAnswer credits = fetchJson(context.http, request, messages);
  // Ends the fetch before the monthly request, so a refused token is reported once with the
  // credits answer's message.
  if (!credits.body) return fail(SnapshotStatus::Error, credits.error);
  if (auto w = grokCreditsWindow(*credits.body)) s.windows.push_back(std::move(*w));

  // The monthly figure is extra: any failure of its own leaves the credits window alone.
  request.url = *origin + "/v1/billing";
  if (const JsonAnswer monthly = fetchJson(context.http, request, messages); monthly.body) {
    if (auto w = grokMonthlyWindow(*monthly.body)) s.windows.push_back(std::move(*w));
  }
  // Reached with no window only when the credits answer had no period and the monthly request gave
  // no usable limit.
  if (s.windows.empty()) return fail(SnapshotStatus::Error, "O Grok não informou limites para este plano.");
  // A fixed label: neither answer is consulted for the plan, and a failed fetch never gets this
  // far.
  s.plan = "SuperGrok";
  return s;
}

}  // namespace meterly
