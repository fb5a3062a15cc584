/*
 * Pins the fixed data behind the services: the table's rows and their order, lookup by id, and the
 * accent colour and logo found by the same text key. Lookup must hand back the address of the row
 * inside the table, not a copy. Colour and logo treat an unknown key differently: the first
 * returns the caller's fallback, the second nothing. The tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "model/provider_registry.hpp"

namespace meterly {
namespace {

TEST(ProviderRegistry, FiveRowsInRegistryOrder) {
  const auto rows = ProviderRegistry::all();
  ASSERT_EQ(rows.size(), 5u);
  struct Row {
    std::string_view id, name, home, env, marker;
  };
  static const Row expected[] = {
      {"claude", "Claude", ".claude", "CLAUDE_CONFIG_DIR", ".credentials.json"},
      {"codex", "ChatGPT", ".codex", "CODEX_HOME", "auth.json"},
      {"antigravity", "Antigravity", ".gemini", "GEMINI_CLI_HOME", "antigravity-cli"},
      {"grok", "Grok", ".grok", "GROK_HOME", "auth.json"},
      {"kimi", "Kimi", ".kimi-code", "KIMI_CODE_HOME", "credentials"},
  };
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(rows[i].id, expected[i].id);
    EXPECT_EQ(rows[i].name, expected[i].name);
    EXPECT_EQ(rows[i].homeDir, expected[i].home);
    EXPECT_EQ(rows[i].envOverride, expected[i].env);
    EXPECT_EQ(rows[i].loginMarker, expected[i].marker);
    EXPECT_FALSE(rows[i].installHint.empty());
  }
  EXPECT_EQ(rows[2].installHint, "Instale o Antigravity CLI (`agy`) e faça login uma vez.");
}

// The length of 7 keeps the trailing NUL in the last key; a comparison that stopped at the NUL
// would wrongly match.
TEST(ProviderRegistry, LookupIsByExactBytes) {
  for (const auto& spec : ProviderRegistry::all()) EXPECT_EQ(ProviderRegistry::find(spec.id), &spec);
  for (std::string_view miss : {"Claude", "claude ", " claude", "", "claud", "CODEX", "mark"}) {
    EXPECT_EQ(ProviderRegistry::find(miss), nullptr) << '"' << miss << '"';
  }
  EXPECT_EQ(ProviderRegistry::find(std::string_view("claude\0", 7)), nullptr);
}

TEST(ProviderRegistry, AccentColoursRedInTheLowestByte) {
  constexpr Rgb fallback = 0x123456;
  // Read from the lowest byte up: red D9, green 77, blue 57. Grok has no accent of its own, so it
  // takes the fallback like an unknown key.
  EXPECT_EQ(accentColour("claude", fallback), 0x5777D9u);
  EXPECT_EQ(accentColour("codex", fallback), 0x7FA310u);
  EXPECT_EQ(accentColour("antigravity", fallback), 0xF48542u);
  EXPECT_EQ(accentColour("kimi", fallback), 0xF06A7Cu);
  EXPECT_EQ(accentColour("grok", fallback), fallback);
  EXPECT_EQ(accentColour("unknown", fallback), fallback);
}

TEST(ProviderRegistry, EveryServiceAndTheMarkHaveA64PixelPngLogo) {
  for (std::string_view key : {"claude", "codex", "antigravity", "grok", "kimi", "mark"}) {
    const auto png = logoPng(key);
    ASSERT_TRUE(png.has_value()) << key;
    // The signature (8 bytes) and the IHDR chunk (25) make 33, so the reads below stay in bounds.
    ASSERT_GT(png->size(), 33u) << key;
    EXPECT_EQ(std::memcmp(png->data(), "\x89PNG\r\n\x1a\n", 8), 0) << key;
    EXPECT_EQ(std::memcmp(png->data() + 12, "IHDR", 4), 0) << key;
    // PNG stores integers high byte first; width is at offset 16, height at 20.
    const auto be32 = [&](std::size_t at) {
      const auto* b = png->data() + at;
      return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
    };
    EXPECT_EQ(be32(16), 64u) << key;
    EXPECT_EQ(be32(20), 64u) << key;
  }
  EXPECT_FALSE(logoPng("Claude").has_value());
  EXPECT_FALSE(logoPng("").has_value());
}

}  // namespace
}  // namespace meterly
