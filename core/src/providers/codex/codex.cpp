/*
 * Reads the Codex CLI's auth.json, asks the ChatGPT back end how much of the account's rate limits
 * is used, and builds a snapshot with a plan label and up to two windows. fetchCodex drives it:
 * parseCodexAuth yields a login per folder, with jwtExpiry supplying its expiry, chooseLogin keeps
 * one, and the JSON of a 200 answer goes to codexPlanLabel and codexWindows. Token figures come
 * separately from the ledger: its log read starts before the login is looked up and is awaited
 * last, so a failed request still reports them.
 */
#include "providers/codex/codex.hpp"

#include <limits>

#include "util/base64url.hpp"
#include "providers/common.hpp"
#include "net/http.hpp"
#include "providers/dispatch.hpp"
#include "runtime/runtime.hpp"
#include "logs/ledger.hpp"

namespace meterly {
namespace {

// Instants UtcTime can hold (nanoseconds in 64 bits), in seconds.
constexpr std::int64_t kMaxSeconds = 9'223'372'035LL;


// A signed 64-bit integer from JSON; nothing for fractions, text or values beyond the range.
std::optional<std::int64_t> integer(const Json& v) {
  // Unsigned values are tested first because is_number_integer is also true for them, and a direct
  // get would wrap a value such as 9223372036854775808 into a negative one.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

// One limit as the service reports it; a member left empty was missing or null, which is not an
// error.
struct Window {
  std::optional<double> usedPercent;
  std::optional<std::int64_t> seconds;
  std::optional<std::int64_t> resetAt;
};

// An object with the three members, or the three-element array of them in order; wrong types: nothing.
std::optional<Window> readWindow(const Json& v) {
  // Stands in for members that are absent, so a missing member and an explicit null take the same
  // path below.
  static const Json kNull;
  const Json *used = &kNull, *secs = &kNull, *reset = &kNull;
  if (v.is_object()) {
    if (auto it = v.find("used_percent"); it != v.end()) used = &*it;
    if (auto it = v.find("limit_window_seconds"); it != v.end()) secs = &*it;
    if (auto it = v.find("reset_at"); it != v.end()) reset = &*it;
  } else if (v.is_array() && v.size() == 3) {
    used = &v[0];
    secs = &v[1];
    reset = &v[2];
  } else {
    return std::nullopt;
  }
  Window w;
  // The percentage may be a fraction, unlike the two integers below, where 3600.5 or "3600"
  // discards the whole window.
  if (used->is_number()) {
    w.usedPercent = used->get<double>();
  } else if (!used->is_null()) {
    return std::nullopt;
  }
  if (!secs->is_null()) {
    w.seconds = integer(*secs);
    if (!w.seconds) return std::nullopt;
  }
  if (!reset->is_null()) {
    w.resetAt = integer(*reset);
    if (!w.resetAt) return std::nullopt;
  }
  return w;
}


}  // namespace

std::optional<std::int64_t> jwtExpiry(std::string_view token) {
  const auto first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view payload = token.substr(first + 1);
  // With no second dot, find gives npos and the rest of the token is kept, so "a.b" yields "b"
  // just as "a.b.c" does.
  payload = payload.substr(0, payload.find('.'));
  while (!payload.empty() && payload.back() == '=') payload.remove_suffix(1);
  const auto decoded = decodeBase64Url(payload);
  if (!decoded) return std::nullopt;
  const Json claims = parseJsonDocument(*decoded);
  if (claims.is_discarded() || !claims.is_object()) return std::nullopt;
  const auto exp = claims.find("exp");
  if (exp == claims.end()) return std::nullopt;
  // A fractional or textual "exp" counts as no expiry, the same as a token that cannot be decoded.
  return integer(*exp);
}

// Requires tokens.access_token to be a string; the account id is optional.
std::optional<CodexLogin> parseCodexAuth(std::string_view text) {
  const Json doc = parseJsonDocument(text);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  const auto tokens = doc.find("tokens");
  if (tokens == doc.end() || !tokens->is_object()) return std::nullopt;
  const auto access = tokens->find("access_token");
  if (access == tokens->end() || !access->is_string()) return std::nullopt;
  CodexLogin login;
  login.accessToken = access->get<std::string>();
  // A null account id counts as absent, while one of another type rejects the whole login.
  if (const auto account = tokens->find("account_id"); account != tokens->end() && !account->is_null()) {
    if (!account->is_string()) return std::nullopt;
    login.accountId = account->get<std::string>();
  }
  // A token or account id that cannot travel as a header value makes the login unusable: it is never sent.
  if (!isHeaderSafe(login.accessToken) || (login.accountId && !isHeaderSafe(*login.accountId))) return std::nullopt;
  // A token whose expiry cannot be read is still a usable login; fetchCodex then skips its expiry
  // check and lets the service decide.
  login.expiresAt = jwtExpiry(login.accessToken);
  return login;
}

std::optional<std::string> codexPlanLabel(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  const auto plan = body.find("plan_type");
  if (plan == body.end() || !plan->is_string()) return std::nullopt;
  const std::string& type = plan->get_ref<const std::string&>();
  static const std::pair<const char*, const char*> kLabels[] = {
      {"pro", "Pro"}, {"plus", "Plus"}, {"team", "Team"}, {"free", "Free"}, {"business", "Business"}, {"enterprise", "Enterprise"}};
  for (const auto& [key, label] : kLabels) {
    if (type == key) return std::string(label);
  }
  // A plan without a row above is shown exactly as received; the match is case-sensitive, so "Pro"
  // also ends here.
  return type;
}

std::vector<UsageWindow> codexWindows(const Json& body) {
  std::vector<UsageWindow> windows;
  if (!body.is_object()) return windows;
  const auto limits = body.find("rate_limit");
  if (limits == body.end() || !limits->is_object()) return windows;
  // The fixed key order puts the primary window first in the result, whatever the order in the
  // answer.
  for (const char* key : {"primary_window", "secondary_window"}) {
    const auto it = limits->find(key);
    if (it == limits->end()) continue;
    const auto w = readWindow(*it);
    // A null or malformed window, or one without a percentage, is left out without affecting the
    // other.
    if (!w || !w->usedPercent) continue;
    UsageWindow out;
    out.usedPercent = finitePercent(*w->usedPercent);
    // UtcTime counts nanoseconds, so converting seconds beyond this range would overflow; such a
    // window is kept without a reset time.
    if (w->resetAt && *w->resetAt >= -kMaxSeconds && *w->resetAt <= kMaxSeconds) {
      out.resetsAt = UtcTime(std::chrono::seconds(*w->resetAt));
    }
    const bool primary = std::string_view(key) == "primary_window";
    // The length, not the key, names a window when it is known: 18000 s gives the five-hour window
    // and 604800 s the seven-day one, even under "secondary_window".
    if (!w->seconds) {
      out.id = key;
      out.label = "Limite";
    } else if (*w->seconds <= 21600) {
      out.id = window_id::kFiveHour;
      out.label = window_id::kFiveHourLabel;
    } else if (*w->seconds >= 518400 && *w->seconds <= 691200) {
      // The accepted range is six to eight days, both ends included.
      out.id = window_id::kSevenDay;
      out.label = window_id::kSevenDayLabel;
    } else {
      out.id = primary ? "primary" : "secondary";
      // Whole hours, rounded down: 86400 s reads "24h" and 30000 s reads "8h".
      out.label = "Janela · " + std::to_string(*w->seconds / 3600) + "h";
    }
    windows.push_back(std::move(out));
  }
  return windows;
}

namespace {

constexpr StatusMessage kCodexStatuses[] = {
    {401, "O ChatGPT recusou o token. Abra o Codex para renovar o login."},
    {403, "O ChatGPT recusou o token. Abra o Codex para renovar o login."},
    {429, "ChatGPT limitou as consultas; tentando de novo em instantes."},
};

}  // namespace

Snapshot fetchCodex(const std::vector<Source>& sources, RefreshContext& context) {
  // "codex" must be known to both the runtime's ledgers and the provider registry, since both
  // results are dereferenced at once.
  ProviderLedger& ledger = *context.runtime.ledgerFor("codex");
  const auto read = ledger.startLogRead(sources);
  Snapshot s = newSnapshot(*ProviderRegistry::find("codex"), context.clock);
  auto fail = [&s](SnapshotStatus status, std::string message) {
    s.status = status;
    s.message = std::move(message);
  };

  const auto chosen = chooseLogin(
      sources, [](const Source& source) { return loginInFile(source.path / "auth.json", parseCodexAuth); },
      [](const CodexLogin& current, const CodexLogin& later) {
        // An equal expiry goes to the later folder, so the order of sources matters.
        return laterLoginWins(current.expiresAt, later.expiresAt);
      });

  // The request runs inside a lambda so that its early returns end only this part; the token
  // figures below are filled in on each of those paths.
  [&] {
    if (!chosen) {
      fail(SnapshotStatus::Unconfigured, "Sem login do Codex. Rode `codex login` com sua conta ChatGPT.");
      return;
    }
    const CodexLogin& login = chosen->login;
    const std::int64_t now =
        std::chrono::floor<std::chrono::seconds>(context.clock.utcNow()).time_since_epoch().count();
    // The second of expiry itself already counts as expired, and no request is sent.
    if (login.expiresAt && now >= *login.expiresAt) {
      fail(SnapshotStatus::Error, "Token do Codex expirou. Abra o Codex uma vez para renovar.");
      return;
    }
    // Used only to name the host in the message when serviceOrigin gives no origin; the request is
    // never built from it.
    const std::string configured = context.system.env(kChatGptWebEnv).value_or(std::string(kChatGptWebDefault));
    const auto origin = serviceOrigin(context.system, kChatGptWebEnv, kChatGptWebDefault);
    const AnswerMessages messages{"sem conexão com " + originHost(origin ? *origin : configured),
                                  "resposta inesperada do ChatGPT", "ChatGPT respondeu ", kCodexStatuses};
    if (!origin) {
      fail(SnapshotStatus::Error, messages.noConnection);
      return;
    }
    HttpRequest request;
    request.url = *origin + "/backend-api/wham/usage";
    request.bearer = login.accessToken;
    request.headers = {{"Accept", "application/json"}};
    if (login.accountId) request.headers.emplace_back("ChatGPT-Account-Id", *login.accountId);
    const JsonAnswer answer = fetchJson(context.http, request, messages);
    if (!answer.body) {
      fail(SnapshotStatus::Error, answer.error);
      return;
    }
    // A 200 answer that is JSON but lacks the expected members gives no plan and no windows, and
    // is not reported as an error.
    s.plan = codexPlanLabel(*answer.body);
    s.windows = codexWindows(*answer.body);
  }();

  // Must stay after the request, so that the logs are read while the service answers and this wait
  // is spent only on what remains.
  const LedgerTokens tokens = awaitTokens(ledger, read, context.logWait);
  s.tokens = tokens.tokens;
  s.readingLogs = tokens.readingLogs;
  return s;
}

}  // namespace meterly
