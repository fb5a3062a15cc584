// The hot-path JSON reader against the general parser: on any ASCII text both must agree on what is valid
// JSON, and the line handlers must survive any damage to a line.
#include <gtest/gtest.h>

#include <random>

#include "util/json_types.hpp"
#include "util/json_scan.hpp"
#include "logs/ledger.hpp"
#include "support/time_zone.hpp"

namespace meterly {
namespace {

bool scanAccepts(std::string_view text) {
  json_scan::Cursor c(text);
  return c.skipValue() && c.ok() && c.atEnd();
}

const std::string kSeeds[] = {
    R"({"type":"assistant","timestamp":"2026-06-15T10:00:00Z","message":{"id":"m\u00e9\n","usage":{"input_tokens":10,"output_tokens":5,"cache_creation":{"ephemeral_5m_input_tokens":0}}},"x":[1,-2.5e-3,true,false,null,"\"q\"",{}]})",
    R"({"timestamp":"2026-06-15T10:00:00Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"total_tokens":9},"last_token_usage":{"input_tokens":7,"cached_input_tokens":2}}}})",
    R"([0, 1.5, -0, 1E+2, "a\\b\/c\bd\fe\rf\tg", "\ud83d\ude00", [[[]]], {"":{}}])",
};

TEST(JsonScan, AgreesWithTheGeneralParserOnDamagedText) {
  std::mt19937_64 rng(42);
  const std::string alphabet = "{}[]\":,\\ 0123456789-+.eEtrufalsn\n\tabuxyz";
  int checked = 0;
  for (const auto& seed : kSeeds) {
    EXPECT_TRUE(scanAccepts(seed)) << seed;
    for (int round = 0; round < 4000; ++round) {
      std::string text = seed;
      const int edits = 1 + static_cast<int>(rng() % 3);
      for (int e = 0; e < edits && !text.empty(); ++e) {
        const std::size_t at = rng() % text.size();
        switch (rng() % 4) {
          case 0: text[at] = alphabet[rng() % alphabet.size()]; break;
          case 1: text.erase(at, 1 + rng() % 3); break;
          case 2: text.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
          default: text.resize(at); break;
        }
      }
      const bool general = Json::accept(text);
      ASSERT_EQ(scanAccepts(text), general) << text;
      ++checked;
    }
  }
  EXPECT_GT(checked, 0);
}

TEST(JsonScan, HandlersSurviveDamagedLines) {
  test::ScopedTimeZone utc("UTC0");
  LocalClock clock;
  std::mt19937_64 rng(7);
  LogFileState claude, codex;
  for (const auto& seed : kSeeds) {
    for (int round = 0; round < 3000; ++round) {
      std::string text = seed;
      for (int e = 0; e < 4; ++e) {
        const std::size_t at = rng() % (text.size() + 1);
        if (rng() % 2) {
          text.insert(at, 1, static_cast<char>(rng() % 256));
        } else if (at < text.size()) {
          text.erase(at, 1 + rng() % 8);
        }
      }
      handleClaudeLine(claude, text + "\n", clock);
      handleCodexLine(codex, text + "\n", clock);
    }
  }
  SUCCEED();
}

TEST(JsonScan, NestingIsBounded) {
  EXPECT_TRUE(scanAccepts(std::string(128, '[') + std::string(128, ']')));
  EXPECT_FALSE(scanAccepts(std::string(129, '[') + std::string(129, ']')));
  EXPECT_FALSE(scanAccepts(std::string(100000, '[')));  // no stack overflow on hostile input
}

}  // namespace
}  // namespace meterly
