/*
 * Pins down the JSON text of a snapshot character by character: time stamps, member order, number
 * forms and nulls. The snapshot tests start from newSnapshot, which fills in the provider's id and
 * name and the time of the reading, then set the fields under test and check the output of
 * encodeSnapshot, encodeSnapshots or toJson. The time of the reading is also the moment from which
 * a window's pace is worked out, so moving it in a test changes the expected pace too. The tests
 * share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/snapshot.hpp"
#include "support/fake_system.hpp"

namespace meterly {
namespace {

using namespace std::chrono;

// Gives midnight UTC when the second argument is left out. Offsets are nanoseconds, so a single
// nanosecond survives the addition.
UtcTime at(sys_days day, nanoseconds sinceMidnight = {}) { return UtcTime(day) + sinceMidnight; }

// Fraction digits come in groups of three: none, 3, 6 or 9. Half a second is ".500", not ".5", and
// 100ns needs all nine digits, since six would lose it.
TEST(Rfc3339, WritesTheFewestFractionDigitsThatHoldTheValue) {
  constexpr auto day = sys_days{2025y / June / 1};
  struct Case {
    nanoseconds offset;
    std::string_view text;
  };
  static const Case cases[] = {
      {12h, "2025-06-01T12:00:00Z"},
      {12h + 500ms, "2025-06-01T12:00:00.500Z"},
      {12h + 1ms, "2025-06-01T12:00:00.001Z"},
      {12h + 250us, "2025-06-01T12:00:00.000250Z"},
      {12h + 1234567ns, "2025-06-01T12:00:00.001234567Z"},
      {12h + 100ns, "2025-06-01T12:00:00.000000100Z"},  // the Windows clock's resolution
      {23h + 59min + 59s + 999999999ns, "2025-06-01T23:59:59.999999999Z"},
      {0ns, "2025-06-01T00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatRfc3339(at(day, c.offset)), c.text);
  EXPECT_EQ(formatRfc3339(UtcTime{}), "1970-01-01T00:00:00Z");
  // The first and last instants the clock holds, whose days begin and end outside its range.
  EXPECT_EQ(formatRfc3339(UtcTime::min()), "1677-09-21T00:12:43.145224192Z");
  EXPECT_EQ(formatRfc3339(UtcTime::max()), "2262-04-11T23:47:16.854775807Z");
  // Before 1970 the count is negative: this instant is -3599.5 s from the epoch. The seconds must
  // round down, to -3600, so that the fraction stays positive at .500; rounding towards zero would
  // give 23:00:01 and a fraction of -.5.
  EXPECT_EQ(formatRfc3339(at(sys_days{1969y / December / 31}, 23h + 500ms)), "1969-12-31T23:00:00.500Z");
}

// Besides the nulls, three members keep a plain default: status is "ok", windows is an empty array
// and readingLogs is false. A reader of the JSON finds the same set of members whether or not they
// were filled in.
TEST(SnapshotJson, AnAdapterThatLearnedNothingWritesEveryMemberAsNull) {
  const auto* claude = ProviderRegistry::find("claude");
  ASSERT_NE(claude, nullptr);
  const Snapshot s = newSnapshot(*claude, at(sys_days{2025y / June / 1}, 12h));
  EXPECT_EQ(encodeSnapshot(s),
            R"({"id":"claude","name":"Claude","plan":null,"status":"ok","message":null,"windows":[],)"
            R"("tokens":null,"readingLogs":false,"activity":null,"updatedAt":"2025-06-01T12:00:00Z"})");
}

TEST(SnapshotJson, NewSnapshotTakesItsTimeFromTheClock) {
  platform::FakeClock clock;
  clock.utc = at(sys_days{2026y / January / 2}, 3h + 4min + 5s + 600ms);
  const Snapshot s = newSnapshot(*ProviderRegistry::find("codex"), clock);
  EXPECT_EQ(s.name, "ChatGPT");
  EXPECT_EQ(s.updatedAt, clock.utc);
  EXPECT_EQ(s.status, SnapshotStatus::Ok);
  // One expression covers the optional members, the flag and the list: it is true as soon as one
  // of them was filled in.
  EXPECT_FALSE(s.plan || s.message || s.tokens || s.activity || s.readingLogs || !s.windows.empty());
}

TEST(SnapshotJson, FullSnapshotKeepsMemberOrderAndNumberForms) {
  // The extra nanosecond forces a nine-digit fraction in updatedAt, and it also enters the pace of
  // the five-hour window below.
  Snapshot s = newSnapshot(*ProviderRegistry::find("codex"), at(sys_days{2025y / June / 1}, 9h + 1ns));
  s.plan = "Plus";
  s.status = SnapshotStatus::Stale;
  s.message = "Falha ao atualizar \"agora\"";
  // Three number forms at once: a whole number that must keep its ".0", a NaN that must become
  // null, and a sum that is not exactly 0.3 and must show all its digits.
  s.windows = {
      {"five_hour", "Sessão · 5h", 38.0, at(sys_days{2025y / June / 1}, 12h + 500ms)},
      {"seven_day", "Semana", std::nan(""), std::nullopt},
      {"month", "Mês", 0.1 + 0.2, at(sys_days{2025y / June / 30}, 12h)},
  };
  TokenSummary t;
  t.today = {1, 2, 3, 4, 0.5, 2.0};
  // The largest 64-bit count fails if it passes through a signed integer or a double on its way
  // out, and 5'000'000'000 fails if it passes through 32 bits.
  t.last7Days = {std::numeric_limits<std::uint64_t>::max(), 0, 5'000'000'000, 0, 12.345, 0};
  t.last30Days = {};
  t.daily = {{"2025-05-26", 0.0, 0}, {"2025-06-01", 3.75, 10}};
  // Very small and very large costs switch to exponent form, written 1e-07 and 1e+21.
  t.models = {{"claude-opus-4", {1, 1, 1, 1, 1e-7, 1e21}, true, 42}};
  t.priced = true;
  t.sources = {"Windows", "WSL: Ubuntu"};
  s.tokens = t;
  s.readingLogs = true;
  s.activity = ActivitySummary{15, 300, {{"2025-06-01", 15}}};

  // Pace of the first window: 10800.5 s of its 18000 s are left, so elapsed is 7199.5 / 18000 =
  // 0.39997 and projected is 38 / 0.39997 = 95.007. That stays under 100, so exhaustsAt is null.
  const std::string expected =
      R"({"id":"codex","name":"ChatGPT","plan":"Plus","status":"stale","message":"Falha ao atualizar \"agora\"",)"
      R"("windows":[{"id":"five_hour","label":"Sessão · 5h","usedPercent":38.0,"resetsAt":"2025-06-01T12:00:00.500Z",)"
      R"("pace":{"elapsed":0.3999722222222778,"projected":95.00659768038128,"exhaustsAt":null}},)"
      R"({"id":"seven_day","label":"Semana","usedPercent":null,"resetsAt":null,"pace":null},)"
      R"({"id":"month","label":"Mês","usedPercent":0.30000000000000004,"resetsAt":"2025-06-30T12:00:00Z","pace":null}],)"
      R"("tokens":{"today":{"inputTokens":1,"outputTokens":2,"cacheReadTokens":3,"cacheWriteTokens":4,"costUsd":0.5,"cacheSavedUsd":2.0},)"
      R"("last7Days":{"inputTokens":18446744073709551615,"outputTokens":0,"cacheReadTokens":5000000000,"cacheWriteTokens":0,"costUsd":12.345,"cacheSavedUsd":0.0},)"
      R"("last30Days":{"inputTokens":0,"outputTokens":0,"cacheReadTokens":0,"cacheWriteTokens":0,"costUsd":0.0,"cacheSavedUsd":0.0},)"
      R"("daily":[{"date":"2025-05-26","costUsd":0.0,"tokens":0},{"date":"2025-06-01","costUsd":3.75,"tokens":10}],)"
      R"("models":[{"model":"claude-opus-4","tokens":{"inputTokens":1,"outputTokens":1,"cacheReadTokens":1,"cacheWriteTokens":1,"costUsd":1e-07,"cacheSavedUsd":1e+21},"priced":true,"minutes":42}],)"
      R"("priced":true,"sources":["Windows","WSL: Ubuntu"]},)"
      R"("readingLogs":true,"activity":{"todayMinutes":15,"weekMinutes":300,"daily":[{"date":"2025-06-01","minutes":15}]},)"
      R"("updatedAt":"2025-06-01T09:00:00.000000001Z"})";
  EXPECT_EQ(encodeSnapshot(s), expected);
}

TEST(SnapshotJson, EveryWindowCarriesItsPaceAsOfTheReading) {
  const UtcTime readAt = at(sys_days{2026y / March / 10}, 12h);
  Snapshot s = newSnapshot(*ProviderRegistry::find("claude"), readAt);
  // Besides the two plain windows, these cover one that has just begun, one without a reset time,
  // a month, and one whose reset passed a second before the reading.
  s.windows = {
      {"five_hour", "Sessão · 5h", 62.0, readAt + 150min},
      {"seven_day", "Semana", 30.0, readAt + hours(84)},
      {"seven_day_opus", "Semana · Opus", 12.0, readAt + days(7)},
      {"seven_day_sonnet", "Semana · Sonnet", 8.0, std::nullopt},
      {"month", "Mês", 27.0, readAt + days(12)},
      {"five_hour", "Sessão · 5h", 40.0, readAt - 1s},
  };
  const Json windows = toJson(s)["windows"];
  // Stops the test on a wrong count, because the loop below uses the same index for the windows
  // and for the six expected texts.
  ASSERT_EQ(windows.size(), 6u);
  // The member comes last, after the window's own.
  EXPECT_EQ(dumpCompact(windows[0]),
            R"({"id":"five_hour","label":"Sessão · 5h","usedPercent":62.0,"resetsAt":"2026-03-10T14:30:00Z",)"
            R"("pace":{"elapsed":0.5,"projected":124.0,"exhaustsAt":"2026-03-10T13:31:56Z"}})");
  // Index 0 stays blank because that window is compared in full above: 62% used in 9000 s leaves
  // 38%, which lasts 38 / 62 * 9000 = 5516 s, hence 13:31:56. At index 2 nothing has elapsed, so
  // there is no rate to project from. The last three have no pace: no reset time, a month, and a
  // reset already past.
  const std::string expected[] = {
      "",
      R"({"elapsed":0.5,"projected":60.0,"exhaustsAt":null})",
      R"({"elapsed":0.0,"projected":null,"exhaustsAt":null})",
      "null",
      "null",
      "null",
  };
  for (std::size_t i = 1; i < windows.size(); ++i) EXPECT_EQ(dumpCompact(windows[i]["pace"]), expected[i]) << i;
}

TEST(SnapshotJson, FloatsReadBackExactlyAndNonFiniteIsNull) {
  struct Case {
    double value;
    std::string_view text;
  };
  static const Case cases[] = {
      {38.0, "38.0"},
      {-0.0, "-0.0"},
      {100.0, "100.0"},
      {12.5, "12.5"},
      {0.30000000000000004, "0.30000000000000004"},
      {2.7, "2.7"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const auto& c : cases) {
    Snapshot s = newSnapshot(*ProviderRegistry::find("kimi"), UtcTime{});
    s.windows.push_back({"w", "W", c.value, std::nullopt});
    const std::string json = encodeSnapshot(s);
    // The closing comma makes the match cover the whole number, so "12.5" does not pass for
    // "12.50".
    const std::string needle = "\"usedPercent\":" + std::string(c.text) + ",";
    EXPECT_NE(json.find(needle), std::string::npos) << json;
    // std::stod throws on "null", so only finite values are read back. Negative zero equals zero
    // in this comparison; its sign is checked by the text alone.
    if (std::isfinite(c.value)) {
      EXPECT_EQ(std::stod(std::string(c.text)), c.value);
    }
  }
}

TEST(SnapshotJson, ListAndStatusNamesAndBrokenText) {
  std::vector<Snapshot> list;
  for (auto status : {SnapshotStatus::Ok, SnapshotStatus::Stale, SnapshotStatus::Error, SnapshotStatus::Unconfigured}) {
    Snapshot s = newSnapshot(*ProviderRegistry::find("grok"), UtcTime{});
    s.status = status;
    list.push_back(s);
  }
  const std::string json = encodeSnapshots(list);
  EXPECT_EQ(json.front(), '[');
  EXPECT_EQ(json.back(), ']');
  for (auto name : {"\"ok\"", "\"stale\"", "\"error\"", "\"unconfigured\""}) {
    EXPECT_NE(json.find(std::string("\"status\":") + name), std::string::npos) << name;
  }
  EXPECT_EQ(encodeSnapshots({}), "[]");

  // Text from outside (a server's message) may be broken UTF-8: it is replaced, never a failure.
  Snapshot s = newSnapshot(*ProviderRegistry::find("grok"), UtcTime{});
  // The space after \xFF is needed: a hex escape takes in as many hex digits as follow, and the
  // "b" of "byte" is one.
  s.message = "bad \xFF byte\n";
  // The bad byte becomes U+FFFD, which is EF BF BD in UTF-8, and the line feed is escaped as a
  // backslash and an n.
  EXPECT_NE(encodeSnapshot(s).find("\"message\":\"bad \xEF\xBF\xBD byte\\n\""), std::string::npos);
}

}  // namespace
}  // namespace meterly
