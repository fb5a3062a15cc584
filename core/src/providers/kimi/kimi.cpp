/*
 * Turns a Kimi Code login on disk into a usage snapshot. fetchKimi drives everything: it gathers
 * logins from the source folders, settles on one by expiry, stops early if that one has lapsed,
 * works out the base address, and sends a single request. The parsers it relies on take text or
 * JSON and return an empty result for input they can't use, so failures become messages in the
 * snapshot. The config is read from the same source as the chosen login, which keeps token and
 * address together.
 */
#include "providers/kimi/kimi.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include "util/time.hpp"
#include "providers/common.hpp"
#include "net/http.hpp"
#include "providers/dispatch.hpp"

namespace meterly {
namespace {

namespace fs = std::filesystem;


// The IEEE 754 total order as an integer order: negative values reversed, -0 before +0.
std::int64_t totalOrderKey(double d) {
  // The bits are copied because comparing doubles directly can't rank NaN or separate the two
  // zeros. For a negative value the XOR flips all bits but the sign, so larger magnitudes come out
  // smaller: -0.0 becomes -1, just below +0.0 at 0.
  std::int64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  // Some non-blank character exists by now, so find_last_not_of can't return npos here.
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

bool isJsonFile(const fs::path& p) {
  const auto& n = p.native();
  using Char = fs::path::value_type;
  static constexpr Char ext[] = {'.', 'j', 's', 'o', 'n'};
  // Six characters is the shortest match, one before the extension: "a.json" passes, while a bare
  // ".json" fails here or, after a folder, at the separator test below. The comparison is
  // case-sensitive.
  if (n.size() < 6) return false;
  for (std::size_t i = 0; i < 5; ++i) {
    if (n[n.size() - 5 + i] != ext[i]) return false;
  }
  const Char before = n[n.size() - 6];
  return before != '/' && before != fs::path::preferred_separator;
}

}  // namespace

bool kimiLaterWins(double current, double later) { return totalOrderKey(later) >= totalOrderKey(current); }

// A missing or null expires_at leaves expiresAt empty and the login usable, but one of another
// type rejects the whole credential.
std::optional<KimiLogin> parseKimiCredential(std::string_view text) {
  const Json doc = parseJsonDocument(text);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  const auto token = doc.find("access_token");
  if (token == doc.end() || !token->is_string()) return std::nullopt;
  KimiLogin login;
  login.accessToken = token->get<std::string>();
  // A token that cannot travel as a header value is no usable login: it is never sent.
  if (!isHeaderSafe(login.accessToken)) return std::nullopt;
  if (const auto exp = doc.find("expires_at"); exp != doc.end() && !exp->is_null()) {
    if (!exp->is_number()) return std::nullopt;
    login.expiresAt = exp->get<double>();
  }
  return login;
}

std::optional<std::string> kimiBaseFromConfig(std::string_view text) {
  bool inTable = false;
  std::size_t start = 0;
  // The bound is inclusive so that a last line without a newline ends cleanly: end is then
  // text.size(), start becomes one more, and the loop stops.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = trim(text.substr(start, end - start));
    start = end + 1;
    if (!inTable) {
      inTable = line.starts_with("[providers.\"managed:kimi-code\"]");
      continue;
    }
    // The managed table ends at the next table header: a base_url further down belongs to another table
    // (another provider's proxy, say) and must never receive Kimi's token.
    if (line.starts_with("[")) return std::nullopt;
    // base_url = value; every other line is skipped.
    if (!line.starts_with("base_url")) continue;
    // 8 is the length of "base_url". A longer key such as base_url_old leaves "_old = ..." here,
    // which doesn't begin with '=' and is skipped.
    std::string_view rest = trim(line.substr(8));
    if (rest.empty() || rest.front() != '=') continue;
    std::string_view value = trim(rest.substr(1));
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    if (value.size() >= 8 && value.starts_with("https://")) return std::string(value);
    return std::nullopt;  // the first base_url line decides
  }
  return std::nullopt;
}

// Known levels map to plan names, such as LEVEL_BASIC to "Moderato". A level outside the table is
// shown as it came, so a new one still gives a label.
std::optional<std::string> kimiPlanLabel(const Json& body) {
  const Json::json_pointer pointer("/user/membership/level");
  if (!body.contains(pointer)) return std::nullopt;
  const Json& level = body.at(pointer);
  if (!level.is_string()) return std::nullopt;
  const std::string& text = level.get_ref<const std::string&>();
  static const std::pair<const char*, const char*> kLabels[] = {{"LEVEL_FREE", "Adagio"},
                                                                {"LEVEL_TRIAL", "Andante"},
                                                                {"LEVEL_BASIC", "Moderato"},
                                                                {"LEVEL_INTERMEDIATE", "Allegretto"},
                                                                {"LEVEL_ADVANCED", "Allegro"}};
  for (const auto& [key, label] : kLabels) {
    if (text == key) return std::string(label);
  }
  if (text.empty() || text == "LEVEL_UNSPECIFIED") return std::nullopt;
  return text;
}

// Each counter stands alone: a missing or malformed one is skipped and the others still count. The
// windows follow the order of kCounters, not that of the JSON.
std::vector<UsageWindow> kimiWindows(const Json& body) {
  std::vector<UsageWindow> windows;
  if (!body.is_object()) return windows;
  const auto usages = body.find("usages");
  if (usages == body.end() || !usages->is_object()) return windows;
  static const std::tuple<const char*, std::string_view, std::string_view> kCounters[] = {
      {"limit_5h", window_id::kFiveHour, window_id::kFiveHourLabel}, {"limit_7d", window_id::kSevenDay, window_id::kSevenDayLabel}, {"limit_month_total", window_id::kMonth, window_id::kMonthLabel}};
  for (const auto& [key, id, label] : kCounters) {
    const auto it = usages->find(key);
    if (it == usages->end() || !it->is_object()) continue;
    const auto ratio = it->find("used_ratio");
    if (ratio == it->end() || !ratio->is_number()) continue;
    const double r = ratio->get<double>();
    if (!std::isfinite(r) || r < 0) continue;
    // The ratio becomes a percentage capped at 100: 0.42 gives 42 and 1.3 gives 100.
    UsageWindow w{std::string(id), std::string(label), std::min(r, 1.0) * 100, std::nullopt};
    if (const auto reset = it->find("reset_time"); reset != it->end() && reset->is_string()) {
      w.resetsAt = parseRfc3339(reset->get_ref<const std::string&>());
    }
    windows.push_back(std::move(w));
  }
  return windows;
}

Snapshot fetchKimi(const std::vector<Source>& sources, RefreshContext& context) {
  Snapshot s = newSnapshot(*ProviderRegistry::find("kimi"), context.clock);
  // Works on the shared snapshot and returns a copy, so whatever was filled in before the failure
  // is kept.
  auto fail = [&s](SnapshotStatus status, std::string message) {
    s.status = status;
    s.message = std::move(message);
    return s;
  };
  // Every credential file of a folder, in the order the folder lists them.
  const auto loginsIn = [](const Source& source) {
    std::vector<KimiLogin> found;
    std::error_code ec;
    // The error_code overload keeps a missing or unreadable folder from throwing; that source then
    // simply has no logins.
    fs::directory_iterator it(source.path / "credentials", ec);
    if (ec) return found;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      // An error midway ends the listing but keeps the logins already found.
      if (ec) break;
      if (!isJsonFile(it->path())) continue;
      for (auto& login : loginInFile(it->path(), parseKimiCredential)) found.push_back(std::move(login));
    }
    return found;
  };
  // A login without an expiry ranks as 0.0, so it loses to one with a positive expiry.
  const auto chosen = chooseLogin(sources, loginsIn, [](const KimiLogin& current, const KimiLogin& later) {
    return kimiLaterWins(current.expiresAt.value_or(0.0), later.expiresAt.value_or(0.0));
  });
  if (!chosen) return fail(SnapshotStatus::Unconfigured, "Sem login do Kimi Code. Rode `kimi login`.");
  const KimiLogin& login = chosen->login;

  // A login without an expiry skips this check and leaves the verdict to the server's answer.
  if (login.expiresAt) {
    // Whole seconds, saturating; not-a-number counts as 0.
    const double e = *login.expiresAt;
    std::int64_t expiry = 0;
    // NaN must be caught first: it fails both range comparisons below and would reach the cast,
    // which is undefined for it. The bounds are 2^63 and its negative, because the largest int64
    // has no exact double.
    if (std::isnan(e)) {
      expiry = 0;
    } else if (e >= 9.2233720368547758e18) {
      expiry = std::numeric_limits<std::int64_t>::max();
    } else if (e <= -9.2233720368547758e18) {
      expiry = std::numeric_limits<std::int64_t>::min();
    } else {
      expiry = static_cast<std::int64_t>(e);
    }
    const std::int64_t now =
        std::chrono::floor<std::chrono::seconds>(context.clock.utcNow()).time_since_epoch().count();
    // The second of expiry already counts as expired. With expires_at 1000.9, expiry is 1000 and a
    // clock reading of 1000 stops here, before any request is made.
    if (now >= expiry) {
      return fail(SnapshotStatus::Error, "O login do Kimi Code renova a cada 15 min. Use o Kimi Code para atualizar.");
    }
  }

  static constexpr StatusMessage kStatuses[] = {
      {401, "O Kimi recusou o token. Use o Kimi Code para renovar."},
      {403, "O Kimi recusou o token. Use o Kimi Code para renovar."},
  };
  const AnswerMessages messages{"sem conexão com o Kimi", "resposta inesperada do Kimi", "Kimi respondeu ", kStatuses};
  // A config that can't be read is treated like one without the table.
  std::optional<std::string> base = kimiBaseFromConfig(readLoginFile(chosen->source->path / "config.toml").value_or(""));
  if (!base) {
    // The service origin needs the API path added, whereas an address from the config is used with
    // its own path.
    if (auto origin = serviceOrigin(context.system, kKimiApiEnv, kKimiApiDefault)) base = *origin + "/coding/v1";
  }
  if (!base) return fail(SnapshotStatus::Error, messages.noConnection);
  while (!base->empty() && base->back() == '/') base->pop_back();

  HttpRequest request;
  // Trailing slashes are gone by now, so a base ending in "/v1/" gives "/v1/usages" and not a
  // double slash.
  request.url = *base + "/usages";
  request.bearer = login.accessToken;
  request.headers = {{"Accept", "application/json"}};
  const JsonAnswer answer = fetchJson(context.http, request, messages);
  if (!answer.body) return fail(SnapshotStatus::Error, answer.error);
  s.windows = kimiWindows(*answer.body);
  // An answer without one usable counter is an error, while a missing plan label below is not.
  if (s.windows.empty()) return fail(SnapshotStatus::Error, "O Kimi não informou limites para este plano.");
  s.plan = kimiPlanLabel(*answer.body);
  return s;
}

}  // namespace meterly
