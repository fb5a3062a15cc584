/*
 * Picks a Claude Code login from the sources, asks the usage service for its limits and returns
 * them as a snapshot together with token counts from the logs. Once there are sources, fetchClaude
 * starts the log read first and collects its result last, so the counts are added even when the
 * login or the request fails. In between, expiry and back-off are checked before a request is
 * sent. The back-off deadline lives in the runtime and outlasts a single refresh: a 429 answer
 * sets it and later calls honour it.
 */
#include "providers/claude/claude.hpp"


#include "util/calendar.hpp"
#include "util/text.hpp"
#include "providers/common.hpp"
#include "net/http.hpp"
#include "providers/dispatch.hpp"
#include "runtime/runtime.hpp"
#include "logs/ledger.hpp"

namespace meterly {
namespace {

// Dates chrono can represent: about 262,000 years either side of 1970, in milliseconds.
constexpr std::int64_t kMaxMillis = 8'210'266'876'799'999LL;

// Back-off asked for longer than a day is taken as a day: the deadline stays representable and a refresh a
// day later asks again.
constexpr std::int64_t kMaxBackoffSeconds = 24 * 3600;

// The flag is set on a wrong kind and never cleared, so one flag can serve several calls and be
// tested once after them, as parseClaudeCredentials does. Absent and null both give nothing
// without setting it.
std::optional<std::string> optionalText(const Json& object, const char* key, bool& bad) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    bad = true;
    return std::nullopt;
  }
  return it->get<std::string>();
}

std::optional<UtcTime> readTimestamp(const Json& v, bool& bad) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) {
    bad = true;
    return std::nullopt;
  }
  const std::string& text = v.get_ref<const std::string&>();
  auto t = parseRfc3339(text);
  // A valid date-time beyond the years UtcTime holds has no reset time; anything else is not a date-time.
  if (!t && !parseRfc3339Seconds(text)) bad = true;
  return t;
}

struct Limit {
  std::optional<double> utilization;
  std::optional<UtcTime> resetsAt;
};

// A limit object, or the two-element array of its members in order.
std::optional<Limit> readLimit(const Json& v) {
  const Json* utilization = nullptr;
  const Json* resets = nullptr;
  // Missing members point at this shared null, so the checks below treat absent and null alike.
  static const Json kNull;
  if (v.is_object()) {
    auto u = v.find("utilization");
    auto r = v.find("resets_at");
    utilization = u == v.end() ? &kNull : &*u;
    resets = r == v.end() ? &kNull : &*r;
  } else if (v.is_array() && v.size() == 2) {
    // [42.5, null] reads as a utilization of 42.5 with no reset time; an array of another length
    // is refused.
    utilization = &v[0];
    resets = &v[1];
  } else {
    return std::nullopt;
  }
  Limit limit;
  if (utilization->is_number()) {
    limit.utilization = utilization->get<double>();
  } else if (!utilization->is_null()) {
    return std::nullopt;
  }
  bool bad = false;
  limit.resetsAt = readTimestamp(*resets, bad);
  if (bad) return std::nullopt;
  return limit;
}

struct Listed {
  std::string kind;
  std::optional<double> percent;
  std::optional<UtcTime> resetsAt;
  std::optional<std::string> displayName;
};

// Only the kind is required. Percent, reset time and model name may be absent or null, but a wrong
// JSON type in one of them refuses the entry, which makes claudeWindows drop the whole list.
std::optional<Listed> readListed(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  Listed l;
  const auto kind = v.find("kind");
  if (kind == v.end() || !kind->is_string()) return std::nullopt;
  l.kind = kind->get<std::string>();
  if (const auto p = v.find("percent"); p != v.end() && !p->is_null()) {
    if (!p->is_number()) return std::nullopt;
    l.percent = p->get<double>();
  }
  bool bad = false;
  if (const auto r = v.find("resets_at"); r != v.end()) l.resetsAt = readTimestamp(*r, bad);
  if (bad) return std::nullopt;
  if (const auto scope = v.find("scope"); scope != v.end() && !scope->is_null()) {
    if (!scope->is_object()) return std::nullopt;
    if (const auto model = scope->find("model"); model != scope->end() && !model->is_null()) {
      if (!model->is_object()) return std::nullopt;
      l.displayName = optionalText(*model, "display_name", bad);
      if (bad) return std::nullopt;
    }
  }
  return l;
}


std::int64_t nowSeconds(const platform::Clock& clock) {
  return std::chrono::floor<std::chrono::seconds>(clock.utcNow()).time_since_epoch().count();
}

// The file gives milliseconds; the expiry counts in whole seconds.
std::optional<std::int64_t> expirySeconds(const ClaudeLogin& login) {
  if (!login.expiresAtMs) return std::nullopt;
  // 1,999 ms gives 1 s, so a login can count as expired up to a second before its exact moment.
  return floorDiv(*login.expiresAtMs, 1000);
}

}  // namespace

std::optional<ClaudeLogin> parseClaudeCredentials(std::string_view text) {
  const Json doc = parseJsonDocument(text);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  const auto oauth = doc.find("claudeAiOauth");
  if (oauth == doc.end() || oauth->is_null() || !oauth->is_object()) return std::nullopt;
  ClaudeLogin login;
  const auto token = oauth->find("accessToken");
  if (token == oauth->end() || !token->is_string()) return std::nullopt;
  login.accessToken = token->get<std::string>();
  // A token that cannot travel as a header value is no usable login: it is never sent.
  if (!isHeaderSafe(login.accessToken)) return std::nullopt;
  if (const auto exp = oauth->find("expiresAt"); exp != oauth->end() && !exp->is_null()) {
    if (exp->is_number_unsigned()) {
      const auto v = exp->get<std::uint64_t>();
      // An expiry past the range is dropped but the login is kept, and a login without an expiry
      // passes the expiry check in fetchClaude.
      if (v <= static_cast<std::uint64_t>(kMaxMillis)) login.expiresAtMs = static_cast<std::int64_t>(v);
    } else if (exp->is_number_integer()) {
      // The JSON parser stores non-negative integers as unsigned, so this branch sees negative
      // ones and needs just the lower bound.
      const auto v = exp->get<std::int64_t>();
      if (v >= -kMaxMillis) login.expiresAtMs = v;
    } else {
      return std::nullopt;  // a fraction or text: not the shape of a login
    }
  }
  bool bad = false;
  login.subscriptionType = optionalText(*oauth, "subscriptionType", bad);
  login.rateLimitTier = optionalText(*oauth, "rateLimitTier", bad);
  if (bad) return std::nullopt;
  return login;
}

std::optional<std::string> claudePlanLabel(const ClaudeLogin& login) {
  if (!login.subscriptionType) return std::nullopt;
  std::string label = upperFirst(*login.subscriptionType);
  if (login.rateLimitTier) {
    const std::string& tier = *login.rateLimitTier;
    // The multiplier is looked for after the last underscore: the tier "default_max_20x" gives the
    // piece "20x", which is added to the label, while "default_pro" gives "pro" and adds nothing.
    const auto cut = tier.rfind('_');
    const std::string piece = cut == std::string::npos ? tier : tier.substr(cut + 1);
    // At least one character must stand before the x, so a lone "x" is refused; the loop then
    // requires digits up to, but not including, that last character.
    bool multiplier = piece.size() >= 2 && piece.back() == 'x';
    for (std::size_t i = 0; multiplier && i + 1 < piece.size(); ++i) multiplier = piece[i] >= '0' && piece[i] <= '9';
    if (multiplier) label += " " + piece;
  }
  return label;
}

std::vector<UsageWindow> claudeWindows(const Json& body) {
  std::vector<UsageWindow> windows;
  if (!body.is_object()) return windows;
  static const std::pair<std::string_view, std::string_view> kFixed[] = {
      {window_id::kFiveHour, window_id::kFiveHourLabel},
      {window_id::kSevenDay, window_id::kSevenDayLabel},
      {window_id::kSevenDayOpus, "Semana · Opus"},
      {window_id::kSevenDaySonnet, "Semana · Sonnet"},
  };
  for (const auto& [key, label] : kFixed) {
    const auto it = body.find(std::string(key));
    if (it == body.end() || it->is_null()) continue;
    auto limit = readLimit(*it);
    // An unreadable limit here costs just its own window, unlike the listed entries further down.
    if (!limit || !limit->utilization) continue;
    windows.push_back({std::string(key), std::string(label), finitePercent(*limit->utilization), limit->resetsAt});
  }
  const auto limits = body.find("limits");
  if (limits == body.end() || !limits->is_array()) return windows;
  // Entries are gathered before any becomes a window, so a bad one at the end cannot leave half a
  // list behind.
  std::vector<Listed> listed;
  for (const auto& entry : *limits) {
    auto l = readListed(entry);
    if (!l) return windows;  // one bad entry: no listed window at all
    listed.push_back(std::move(*l));
  }
  for (const auto& l : listed) {
    if (!l.percent) continue;
    std::string id, label;
    if (l.kind == "session") {
      id = window_id::kFiveHour;
      label = window_id::kFiveHourLabel;
    } else if (l.kind == "weekly_all") {
      id = window_id::kSevenDay;
      label = window_id::kSevenDayLabel;
    } else if (l.kind == "weekly_scoped" && l.displayName) {
      id = "seven_day_" + toLowerUnicode(*l.displayName);
      label = "Semana · " + *l.displayName;
    } else {
      continue;
    }
    // The first window with an id wins: the fixed members come before the listed entries, and an
    // earlier entry before a later one with the same id.
    bool taken = false;
    for (const auto& w : windows) taken = taken || w.id == id;
    if (!taken) windows.push_back({id, label, finitePercent(*l.percent), l.resetsAt});
  }
  return windows;
}

// "120" gives 120, "+30" gives 30 and "90000" is held to 86,400. A missing, empty or non-numeric
// header, an HTTP date included, gives 60.
std::int64_t claudeRetryAfterSeconds(const std::optional<std::string>& header) {
  if (!header || header->empty()) return 60;
  for (char c : *header) {
    const auto u = static_cast<unsigned char>(c);
    if (!(u == '\t' || (u >= 0x20 && u < 0x7F))) return 60;
  }
  std::string_view digits(*header);
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return 60;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 60;
    // Tested before the multiplication: up to this bound value × 10 + 9 still fits, so the sum
    // below cannot wrap round.
    if (value > (UINT64_MAX - 9) / 10) return 60;  // does not fit: not a number of seconds
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value > static_cast<std::uint64_t>(kMaxBackoffSeconds) ? kMaxBackoffSeconds : static_cast<std::int64_t>(value);
}

namespace {

constexpr std::string_view kBackingOff = "Limite de consultas atingido; tento de novo em alguns minutos.";
constexpr StatusMessage kClaudeStatuses[] = {
    {401, "Login do Claude Code inválido. Abra o Claude Code para renovar."},
    {403, "Este login não tem acesso aos limites (token só de inferência?). Faça login com `claude`."},
    {429, kBackingOff},
};

}  // namespace

Snapshot fetchClaude(const std::vector<Source>& sources, RefreshContext& context) {
  const ProviderSpec& spec = *ProviderRegistry::find("claude");
  Snapshot s = newSnapshot(spec, context.clock);
  auto fail = [&s](SnapshotStatus status, std::string_view message) {
    s.status = status;
    s.message = std::string(message);
  };
  if (sources.empty()) {
    fail(SnapshotStatus::Unconfigured, "Pasta .claude não encontrada (Windows nem WSL). Instale e entre no Claude Code.");
    return s;
  }
  ProviderLedger& ledger = *context.runtime.ledgerFor("claude");
  // Begun before the login and network work, so the time those take can also serve the log read;
  // the result is handed to awaitTokens at the end.
  const auto read = ledger.startLogRead(sources);

  const auto chosen = chooseLogin(
      sources, [](const Source& source) { return loginInFile(source.path / ".credentials.json", parseClaudeCredentials); },
      [](const ClaudeLogin& current, const ClaudeLogin& later) {
        // Logins are compared by expiry in whole seconds, so a difference within the same second
        // does not count.
        return laterLoginWins(expirySeconds(current), expirySeconds(later));
      });

  // These steps sit in a lambda so that an early return leaves only them: whatever the outcome,
  // the token lines below still run.
  [&] {
    if (!chosen) {
      fail(SnapshotStatus::Unconfigured, "Sem login do Claude Code. Rode `claude` e faça login para ver os limites.");
      return;
    }
    const ClaudeLogin& login = chosen->login;
    s.plan = claudePlanLabel(login);
    // The plan is set before this check, so an expired login still shows it. The expiry second
    // itself counts as expired: with an expiry of 100, a clock at 99 passes and one at 100 does
    // not.
    if (const auto expiry = expirySeconds(login); expiry && nowSeconds(context.clock) >= *expiry) {
      fail(SnapshotStatus::Error, "Token do Claude Code expirou. Abra o Claude Code uma vez para renovar.");
      return;
    }
    // The deadline is on the monotonic clock, so a change of the system time neither shortens nor
    // extends the wait. While it lasts, no request is sent.
    if (const auto until = context.runtime.claudeBackoff().copy(); until && *until > context.clock.monotonicNow()) {
      fail(SnapshotStatus::Error, kBackingOff);
      return;
    }
    const AnswerMessages messages{"Sem conexão com a API da Anthropic", "Resposta de uso inválida",
                                  "API de uso respondeu ", kClaudeStatuses};
    const auto origin = serviceOrigin(context.system, kClaudeApiEnv, kClaudeApiDefault);
    if (!origin) {
      fail(SnapshotStatus::Error, messages.noConnection);
      return;
    }
    HttpRequest request;
    request.url = *origin + "/api/oauth/usage";
    request.bearer = login.accessToken;
    request.userAgent = "claude-code/2.1.0";
    request.headers = {{"anthropic-beta", "oauth-2025-04-20"}, {"Accept", "application/json"}};
    const JsonAnswer answer = fetchJson(context.http, request, messages);
    // Handled before the body check, since that check may return. With a "retry-after" of 120,
    // refreshes in the next 120 seconds stop at the back-off test above.
    if (answer.response && answer.response->status == 429) {
      const auto wait = std::chrono::seconds(claudeRetryAfterSeconds(answer.response->header("retry-after")));
      context.runtime.claudeBackoff().set(context.clock.monotonicNow() + wait);
    }
    if (!answer.body) {
      fail(SnapshotStatus::Error, answer.error);
      return;
    }
    s.windows = claudeWindows(*answer.body);
  }();

  const LedgerTokens tokens = awaitTokens(ledger, read, context.logWait);
  s.tokens = tokens.tokens;
  s.readingLogs = tokens.readingLogs;
  return s;
}

}  // namespace meterly
