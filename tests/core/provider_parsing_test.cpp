// What the adapters make of the services' answers and the tools' files, without a server: plans, windows,
// login shapes and choices, header values. Run on every platform (the wire tests need a TLS server and run
// on Linux only).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/grok_auth.hpp"
#include "providers/claude/claude.hpp"
#include "providers/common.hpp"
#include "providers/codex/codex.hpp"
#include "providers/grok/grok.hpp"
#include "providers/kimi/kimi.hpp"
#include "util/calendar.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace meterly {
namespace {

namespace fs = std::filesystem;

// The whole header must be digits, with one leading plus allowed; a space, minus, dot, date or
// control byte gives the default of 60 seconds. So does a number too long for the integer, while
// one that fits is capped at a day: 999999999 becomes 86400. Zero stays zero.
TEST(ClaudeRetryAfter, DigitsOrSixtySeconds) {
  struct Case {
    std::optional<std::string> header;
    std::int64_t seconds;
  };
  const Case cases[] = {
      {"120", 120},        {"+7", 7},          {"0", 0},
      {std::nullopt, 60},  {"", 60},           {" 120", 60},
      {"120 ", 60},        {"Wed, 21 Oct 2026 07:28:00 GMT", 60},
      {"++5", 60},         {"-5", 60},         {"1.5", 60},
      {"99999999999999999999999", 60},  {"999999999", 86400},  {"12\x01", 60},
  };
  for (const auto& c : cases) EXPECT_EQ(claudeRetryAfterSeconds(c.header), c.seconds) << c.header.value_or("(none)");
}

// The label is the type with its first letter in upper case, plus the multiplier from the tier's
// last underscore-separated part, which must be digits followed by x: default_claude_max_20x gives
// " 20x", but a5x, x and 20 add nothing. An empty type still yields " 20x"; a missing type yields
// no label. Upper-casing follows Unicode, so one letter can become two (ß to SS).
TEST(ClaudePlan, LabelFromSubscriptionAndTier) {
  struct Case {
    std::optional<std::string> type, tier;
    std::optional<std::string> label;
  };
  const Case cases[] = {
      {"max", "default_claude_max_20x", "Max 20x"},
      {"max", "default_claude_max_5x", "Max 5x"},
      {"pro", std::nullopt, "Pro"},
      {"max", "default_claude_max_x", "Max"},
      {"max", "default_claude_max_a5x", "Max"},
      {"max", "default_claude_max_20", "Max"},
      {"max", "20x", "Max 20x"},
      {"", "default_claude_max_20x", " 20x"},
      {std::nullopt, "default_claude_max_20x", std::nullopt},
      {"équipe", std::nullopt, "Équipe"},
      {"ßeta", std::nullopt, "SSeta"},
  };
  for (const auto& c : cases) {
    // Type and tier go in by position, so the order of ClaudeLogin's members matters here.
    ClaudeLogin login{"t", std::nullopt, c.type, c.tier};
    EXPECT_EQ(claudePlanLabel(login), c.label) << c.type.value_or("(none)") << " " << c.tier.value_or("(none)");
  }
}

// A null optional field counts as absent, but a field of the wrong type (a fractional expiry, a
// numeric token or subscription) rejects the whole login, not just that field.
TEST(ClaudeCredentials, ShapeRules) {
  EXPECT_TRUE(parseClaudeCredentials(R"({"claudeAiOauth":{"accessToken":"a","expiresAt":null,"subscriptionType":null}})"));
  EXPECT_FALSE(parseClaudeCredentials(R"({"claudeAiOauth":{"accessToken":"a","expiresAt":1.5}})"));
  EXPECT_FALSE(parseClaudeCredentials(R"({"claudeAiOauth":{"accessToken":5}})"));
  EXPECT_FALSE(parseClaudeCredentials(R"({"claudeAiOauth":"x"})"));
  EXPECT_FALSE(parseClaudeCredentials(R"({"claudeAiOauth":{"accessToken":"a","subscriptionType":1}})"));
  // This many milliseconds is over three million years; the login itself is kept without an
  // expiry.
  EXPECT_EQ(parseClaudeCredentials(R"({"claudeAiOauth":{"accessToken":"a","expiresAt":99999999999999999}})")->expiresAtMs,
            std::nullopt) << "outside the date range counts as absent";
  EXPECT_EQ(parseClaudeCredentials(R"({"claudeAiOauth":{"accessToken":"a","expiresAt":1781524800000}})")->expiresAtMs,
            1781524800000);
}

TEST(ClaudeUsageBody, BothShapesAndTheirPrecedence) {
  struct Case {
    const char* name;
    const char* body;
    std::vector<std::pair<std::string, double>> windows;
  };
  // Listed kinds map onto the fixed ids: session to five_hour, weekly_all to seven_day,
  // weekly_scoped to seven_day_ plus the model name. Fixed windows come first and a later
  // duplicate id is dropped, so five_hour stays 10 rather than 99. A bad time stamp loses that one
  // window, and a listed entry without a kind discards the whole list, whereas an unknown kind is
  // merely skipped. Percentages over 100 pass through; the bounds are plus and minus 1e6.
  const Case cases[] = {
      {"empty", "{}", {}},
      {"not an object", "[1]", {}},
      {"fixed key beats a listed session",
       R"({"five_hour":{"utilization":10,"resets_at":null},"limits":[{"kind":"session","percent":99}]})",
       {{"five_hour", 10}}},
      {"scoped weekly",
       R"({"limits":[{"kind":"weekly_scoped","percent":7,"scope":{"model":{"display_name":"Opus"}}},{"kind":"weekly_all","percent":3,"resets_at":"2026-06-20T00:00:00Z"}]})",
       {{"seven_day_opus", 7}, {"seven_day", 3}}},
      {"nulls add nothing", R"({"five_hour":{"utilization":null,"resets_at":null}})", {}},
      {"array form", R"({"seven_day_sonnet":[55.5,"2026-06-20T00:00:00-03:00"]})", {{"seven_day_sonnet", 55.5}}},
      {"bad time stamp", R"({"five_hour":{"utilization":1,"resets_at":"tomorrow"},"seven_day":{"utilization":2}})",
       {{"seven_day", 2}}},
      {"one bad listed entry drops them all",
       R"({"seven_day":{"utilization":1},"limits":[{"kind":"session","percent":5},{"percent":1}]})", {{"seven_day", 1}}},
      {"first listed wins", R"({"limits":[{"kind":"session","percent":5},{"kind":"session","percent":6},{"kind":"other","percent":1},{"kind":"session"}]})",
       {{"five_hour", 5}}},
      {"scoped without a name", R"({"limits":[{"kind":"weekly_scoped","percent":7,"scope":{}}]})", {}},
      {"not clamped", R"({"five_hour":{"utilization":140.25}})", {{"five_hour", 140.25}}},
      {"absurd figures held within the model's bounds, listed or fixed",
       R"({"seven_day":{"utilization":1e300},"limits":[{"kind":"session","percent":411111111111119},{"kind":"weekly_scoped","percent":-1e300,"scope":{"model":{"display_name":"Opus"}}}]})",
       {{"seven_day", 1e6}, {"five_hour", 1e6}, {"seven_day_opus", -1e6}}},
  };
  for (const auto& c : cases) {
    const auto windows = claudeWindows(Json::parse(c.body));
    std::vector<std::pair<std::string, double>> got;
    // Reset times and labels are left out of the comparison, but the order of the windows is part
    // of it.
    for (const auto& w : windows) got.emplace_back(w.id, w.usedPercent);
    EXPECT_EQ(got, c.windows) << c.name;
  }
  // The id lower-cases the model name beyond ASCII (Ç to ç) and keeps its space; the label shows
  // the name as received.
  const auto scoped = claudeWindows(Json::parse(
      R"({"limits":[{"kind":"weekly_scoped","percent":7,"scope":{"model":{"display_name":"Sonnet Ç"}}}]})"));
  ASSERT_EQ(scoped.size(), 1u);
  EXPECT_EQ(scoped[0].id, "seven_day_sonnet ç");
  EXPECT_EQ(scoped[0].label, "Semana · Sonnet Ç");
}

TEST(CodexBody, WindowClassesAndPlans) {
  struct Case {
    const char* body;
    std::vector<std::pair<std::string, std::string>> windows;
  };
  // The length picks the class. Zero and negative lengths count as the five-hour session, and a
  // missing length gives the generic limit under the slot's own key. Eight days exactly (691200)
  // is still weekly; one second more is not, nor is one second under six days (518399). Other
  // lengths are shown in whole hours, rounded down: 518399 / 3600 = 143.99, shown as 143h. A
  // fractional length gives no window.
  const Case cases[] = {
      {R"({"rate_limit":{"primary_window":{"used_percent":1,"limit_window_seconds":86400},"secondary_window":{"used_percent":2,"limit_window_seconds":86400}}})",
       {{"primary", "Janela · 24h"}, {"secondary", "Janela · 24h"}}},
      {R"({"rate_limit":{"primary_window":{"used_percent":1},"secondary_window":{"used_percent":2,"limit_window_seconds":0}}})",
       {{"primary_window", "Limite"}, {"five_hour", "Sessão · 5h"}}},
      {R"({"rate_limit":{"primary_window":{"used_percent":1,"limit_window_seconds":-5},"secondary_window":{"used_percent":2,"limit_window_seconds":691200}}})",
       {{"five_hour", "Sessão · 5h"}, {"seven_day", "Semana"}}},
      {R"({"rate_limit":{"primary_window":{"used_percent":1,"limit_window_seconds":518399},"secondary_window":{"used_percent":2,"limit_window_seconds":691201}}})",
       {{"primary", "Janela · 143h"}, {"secondary", "Janela · 192h"}}},
      {R"({"rate_limit":{"primary_window":{"limit_window_seconds":18000},"secondary_window":{"used_percent":"2"}}})", {}},
      {R"({"rate_limit":{"primary_window":[1,18000],"secondary_window":{"used_percent":3,"limit_window_seconds":1.5}}})", {}},
      {R"({"rate_limit":[1,2]})", {}},
      {R"({})", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& w : codexWindows(Json::parse(c.body))) got.emplace_back(w.id, w.label);
    EXPECT_EQ(got, c.windows) << c.body;
  }
  // A reset time that cannot be represented costs the window its reset time, not its place in the
  // list.
  const auto huge = codexWindows(Json::parse(R"({"rate_limit":{"primary_window":{"used_percent":1,"reset_at":99999999999999999}}})"));
  ASSERT_EQ(huge.size(), 1u);
  EXPECT_FALSE(huge[0].resetsAt) << "out of range: no reset time";
  // Unlike Claude's label this is not plain capitalising: edu comes back unchanged while
  // enterprise gains its capital.
  EXPECT_EQ(codexPlanLabel(Json::parse(R"({"plan_type":"edu"})")), "edu");
  EXPECT_EQ(codexPlanLabel(Json::parse(R"({"plan_type":"enterprise"})")), "Enterprise");
  EXPECT_EQ(codexPlanLabel(Json::parse(R"({"plan_type":null})")), std::nullopt);
  EXPECT_EQ(codexPlanLabel(Json::parse(R"({"plan_type":5})")), std::nullopt);
}

TEST(KimiRules, ConfigScanLevelsAndOrder) {
  struct Case {
    const char* config;
    std::optional<std::string> base;
  };
  // The scan reads base_url only between the exact managed:kimi-code header and the next header,
  // be it a subtable or an indented array header; a commented-out header does not end the section.
  // The key must match in full, so base_url_extra is passed over. The first base_url settles the
  // result: the http address gives nothing, and the https one below it is not tried.
  const Case cases[] = {
      {"[providers.\"managed:kimi-code\"]\nbase_url = \"https://a.example/v1/\"", "https://a.example/v1/"},
      {"base_url = \"https://before.example\"\n[providers.\"managed:kimi-code\"]\nname=1\n[next]\nbase_url=https://after.example",
       std::nullopt},  // another table's address never gets Kimi's token
      {"[providers.\"managed:kimi-code\"]\n[providers.proxy]\nbase_url = \"https://proxy.example\"", std::nullopt},
      {"[providers.\"managed:kimi-code\"]\n  [[servers]]\nbase_url = \"https://array.example\"", std::nullopt},
      {"[providers.\"managed:kimi-code\"]\nname = \"k\"\n# [not a header]\nbase_url = \"https://e.example\"\n[next]",
       "https://e.example"},
      {"[providers.\"managed:kimi-code\"]\nbase_url = \"http://plain.example\"\nbase_url = \"https://b.example\"", std::nullopt},
      {"[providers.\"managed:kimi-code\"]\nbase_url = \"https://\"", "https://"},  // long enough; the request then fails
      {"[providers.\"managed:kimi-code\"]\nbase_url_extra = \"https://c.example\"", std::nullopt},
      {"[providers.\"managed:kimi\"]\nbase_url = \"https://d.example\"", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(kimiBaseFromConfig(c.config), c.base) << c.config;

  // The second argument belongs to the later file, which wins unless its value sorts before the
  // first. A plain >= would see 0.0 and -0.0 as equal and let the later file win in the last
  // check, so the zeros pin the total order.
  EXPECT_TRUE(kimiLaterWins(5.0, 5.0)) << "a tie goes to the later file";
  EXPECT_TRUE(kimiLaterWins(0.0, 1.5));
  EXPECT_FALSE(kimiLaterWins(1.5, 0.0));
  EXPECT_TRUE(kimiLaterWins(-0.0, 0.0));
  EXPECT_FALSE(kimiLaterWins(0.0, -0.0)) << "total order: -0 before +0";

  struct Level {
    const char* body;
    std::optional<std::string> plan;
  };
  // An unspecified, empty, non-text or missing level gives no plan name, not a default one.
  const Level levels[] = {
      {R"({"user":{"membership":{"level":"LEVEL_FREE"}}})", "Adagio"},
      {R"({"user":{"membership":{"level":"LEVEL_TRIAL"}}})", "Andante"},
      {R"({"user":{"membership":{"level":"LEVEL_INTERMEDIATE"}}})", "Allegretto"},
      {R"({"user":{"membership":{"level":"LEVEL_UNSPECIFIED"}}})", std::nullopt},
      {R"({"user":{"membership":{"level":""}}})", std::nullopt},
      {R"({"user":{"membership":{"level":3}}})", std::nullopt},
      {R"({"user":{}})", std::nullopt},
  };
  for (const auto& l : levels) EXPECT_EQ(kimiPlanLabel(Json::parse(l.body)), l.plan) << l.body;
}

using namespace test::grok;

TEST(GrokLogin, PrefixKeyOrderAndChoice) {
  // Six entries in one file: b and c expire at kNow + 100, a has no expiry, the one under another
  // host expires far later but lacks the prefix, and d and e are malformed. The bad entries must
  // neither win nor spoil the rest, and a dated login beats the undated one, which leaves the tie
  // between b and c.
  const std::string auth = "{" "\"" + kPrefix + "b\":" + entry("k-b", kNow + 100) + ",\"" + kPrefix + "a\":" +
                           entry("k-a", std::nullopt) + ",\"https://other.test::x\":" + entry("k-other", kNow + 99999) +
                           ",\"" + kPrefix + "c\":" + entry("k-c", kNow + 100) + ",\"" + kPrefix + "d\":{\"key\":5}" +
                           ",\"" + kPrefix + "e\":" + R"({"key":"k-e","expires_at":"soon"})" + "}";
  const auto login = chooseGrokLogin(auth, kPrefix);
  ASSERT_TRUE(login);
  EXPECT_EQ(login->key, "k-c") << "equal expiry: the later key in byte order";
  EXPECT_FALSE(chooseGrokLogin(auth, "https://none.test::"));
  // A login without an expiry is still chosen when it is the sole candidate.
  EXPECT_EQ(chooseGrokLogin("{\"" + kPrefix + "x\":" + entry("k", std::nullopt) + "}", kPrefix)->key, "k");
  EXPECT_FALSE(chooseGrokLogin("not json", kPrefix));
}

TEST(GrokLogin, RenewalProgramPerSource) {
  // The expected path is built from this same folder, so the separators agree on whichever
  // platform the test runs.
  const fs::path folder = fs::path("C:") / "Users" / "ana" / ".grok";
  EXPECT_EQ(grokRenewalProgram(Source{"Windows", "x", folder, std::nullopt}),
            pathToUtf8(folder / "bin" / ("grok" + std::string(platform::programSuffix()))));
  // For a WSL source the path comes from the WslTarget and not from the folder, which is why an
  // unrelated "x" will do. It uses forward slashes and takes no program suffix: /home/ana plus
  // /.grok/bin/grok.
  EXPECT_EQ(grokRenewalProgram(Source{"WSL: U", "\\\\wsl.localhost\\U\\home\\ana\\.grok", fs::path("x") / ".grok", WslTarget{"U", "/home/ana"}}),
            "/home/ana/.grok/bin/grok");
  EXPECT_EQ(grokRenewalProgram(Source{"WSL: U", "\\\\wsl$\\U\\home\\ana\\.grok", fs::path("x") / ".grok", WslTarget{"U", "/home/ana/.grok"}}),
            "/home/ana/.grok/bin/grok") << "a pinned folder is the Grok folder itself";
  EXPECT_EQ(grokRenewalProgram(Source{"WSL: U", "\\\\wsl.localhost\\U\\root\\.grok", fs::path("x") / ".grok", WslTarget{"U", "/root"}}),
            "/root/.grok/bin/grok");
}

TEST(GrokBodies, CreditsAndMonthly) {
  // With a current period present, a missing percentage means 0 used; without the period there is
  // no window, even when a percentage is given.
  const auto credits = grokCreditsWindow(Json::parse(R"({"config":{"currentPeriod":{"end":"2026-06-20T00:00:00Z"}}})"));
  ASSERT_TRUE(credits);
  EXPECT_EQ(*credits, (UsageWindow{"seven_day", "Semana · créditos", 0.0, parseRfc3339("2026-06-20T00:00:00Z")}));
  EXPECT_EQ(grokCreditsWindow(Json::parse(R"({"config":{"creditUsagePercent":37.5,"currentPeriod":{}}})"))->usedPercent, 37.5);
  EXPECT_FALSE(grokCreditsWindow(Json::parse(R"({"config":{"creditUsagePercent":37.5}})")));
  // The percentage is used over limit: 12.5 / 50 x 100 = 25. A zero limit gives no window, which
  // avoids the division, and a negative or unreadable use counts as 0.
  const auto monthly = grokMonthlyWindow(Json::parse(R"({"config":{"monthlyLimit":{"val":50},"used":{"val":12.5},"billingPeriodEnd":"2026-07-01T00:00:00Z"}})"));
  ASSERT_TRUE(monthly);
  EXPECT_EQ(*monthly, (UsageWindow{"month", "Mês", 25.0, parseRfc3339("2026-07-01T00:00:00Z")}));
  EXPECT_FALSE(grokMonthlyWindow(Json::parse(R"({"config":{"monthlyLimit":{"val":0},"used":{"val":1}}})")));
  EXPECT_EQ(grokMonthlyWindow(Json::parse(R"({"config":{"monthlyLimit":{"val":10},"used":{"val":-3}}})"))->usedPercent, 0.0);
  EXPECT_EQ(grokMonthlyWindow(Json::parse(R"({"config":{"monthlyLimit":{"val":10},"used":"x"}})"))->usedPercent, 0.0);
}

// The two month cases overflow inside the division: 1 / 1e-320 and 1e308 / 0.5 both exceed the
// largest double, about 1.8e308, and become infinity from finite input. Checking the input alone
// would therefore not be enough.
TEST(Percentages, AlwaysFinite) {
  // The largest figures a double holds, and limits near zero.
  const std::vector<std::pair<const char*, std::vector<UsageWindow>>> cases = {
      {"claude", claudeWindows(Json::parse(R"({"five_hour":{"utilization":1.7e308}})"))},
      {"codex", codexWindows(Json::parse(R"({"rate_limit":{"primary_window":{"used_percent":-1.7e308}}})"))},
      {"grok credits", {*grokCreditsWindow(Json::parse(R"({"config":{"creditUsagePercent":1.7e308,"currentPeriod":{}}})"))}},
      {"grok month", {*grokMonthlyWindow(Json::parse(R"({"config":{"monthlyLimit":{"val":1e-320},"used":{"val":1}}})"))}},
      {"grok month, huge use", {*grokMonthlyWindow(Json::parse(R"({"config":{"monthlyLimit":{"val":0.5},"used":{"val":1e308}}})"))}},
  };
  for (const auto& [name, windows] : cases) {
    ASSERT_EQ(windows.size(), 1u) << name;
    EXPECT_TRUE(std::isfinite(windows[0].usedPercent)) << name << ": " << windows[0].usedPercent;
  }
  // Infinity is held at the upper bound, while NaN, which has no order to clamp by, becomes 0.
  EXPECT_EQ(finitePercent(std::numeric_limits<double>::infinity()), 1e6);
  EXPECT_EQ(finitePercent(std::nan("")), 0.0);
  EXPECT_EQ(finitePercent(120.5), 120.5) << "over the limit is shown as it is";
}

}  // namespace
}  // namespace meterly

namespace meterly {
namespace {

TEST(OriginHost, NamesTheHostAloneNeverWhatComesBeforeIt) {
  struct Case {
    std::string_view origin, host;
  };
  static const Case cases[] = {
      {"https://chatgpt.com", "chatgpt.com"},
      {"https://cli-chat-proxy.grok.com:8443/v1", "cli-chat-proxy.grok.com"},
      {"https://127.0.0.1:9", "127.0.0.1"},
      // User information in a configured address may be a password: it is never part of a message.
      {"https://s3cret@proxy.example", "proxy.example"},
      {"https://user:s3cret@proxy.example:443/path", "proxy.example"},
      {"https://proxy.example/a@b", "proxy.example"},
      {"https://proxy.example?x=@y", "proxy.example"},
  };
  for (const auto& c : cases) EXPECT_EQ(originHost(c.origin), c.host) << c.origin;
}

}  // namespace
}  // namespace meterly
