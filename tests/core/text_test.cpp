#include <gtest/gtest.h>

#include <random>

#include "util/substring.hpp"
#include "util/text.hpp"

namespace meterly {
namespace {

// The paired-byte searches against a plain search: texts of every length around the 16- and 32-byte steps,
// made of the needle's own bytes (so near misses abound), with the needle at each place or absent.
TEST(Substring, EveryPathAgreesWithAPlainSearch) {
  const std::string needle = "\"usage\"";
  const auto paths = substringFromEndPaths();
  ASSERT_FALSE(paths.empty());
  std::mt19937 random(7);
  const std::string alphabet = "\"usagex:";
  for (std::size_t length = 0; length <= 200; ++length) {
    for (int trial = 0; trial < 40; ++trial) {
      std::string hay(length, ' ');
      for (char& c : hay) c = alphabet[random() % alphabet.size()];
      if (trial % 4 == 0 && length >= needle.size()) {
        hay.replace(random() % (length - needle.size() + 1), needle.size(), needle);
      }
      const bool expected = hay.find(needle) != std::string::npos;
      ASSERT_EQ(findSubstring(hay, needle, 1, 4) != std::string_view::npos, expected) << hay;
      ASSERT_EQ(containsSubstringFromEnd(hay, needle, 1, 4), expected) << hay;
      for (std::size_t i = 0; i < paths.size(); ++i) ASSERT_EQ(paths[i](hay, needle, 1, 4), expected) << i << " " << hay;
      ASSERT_EQ(containsSubstringFromEndFast(hay, needle, 1, 4), expected) << hay;
    }
  }
}

// Every byte sequence of up to three bytes that starts a sequence (and a sample of four), put in ASCII text at
// each place around the 32- and 64-byte steps of the wide checks, and damaged real text: every path gives the
// byte-wise answer (the one the replacement rules below are tested through, on texts short enough for it).
TEST(ValidUtf8, EveryPathAgreesWithTheBytewiseCheck) {
  const auto paths = utf8CheckPaths();
  ASSERT_FALSE(paths.empty());
  const auto expectAgree = [&](const std::string& text) {
    const bool expected = paths[0](text);
    for (std::size_t i = 1; i < paths.size(); ++i) {
      ASSERT_EQ(paths[i](text), expected) << "path " << i << ", length " << text.size();
    }
    ASSERT_EQ(isValidUtf8(text), expected);
  };
  std::vector<std::string> sequences;
  for (int a = 0x80; a < 0x100; ++a) {
    sequences.push_back({static_cast<char>(a)});
    for (int b = 0; b < 0x100; b += (a >= 0xC0 ? 1 : 0x3F)) {
      sequences.push_back({static_cast<char>(a), static_cast<char>(b)});
      if (a < 0xE0) continue;
      for (const int c : {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xE0, 0xF0, 0xFF}) {
        sequences.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
        if (a >= 0xF0 && (b & 0x0F) == 0) {
          for (const int d : {0x41, 0x80, 0xBF, 0xC3}) {
            sequences.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)});
          }
        }
      }
    }
  }
  for (const auto& sequence : sequences) {
    for (const std::size_t at : {0u, 29u, 30u, 31u, 32u, 33u, 60u, 61u, 62u, 63u, 64u, 65u, 126u, 127u}) {
      for (const std::size_t after : {0u, 1u, 40u}) {
        expectAgree(std::string(at, 'a') + sequence + std::string(after, 'b'));
      }
    }
  }
  std::mt19937_64 rng(7);
  const std::string seed = "configura\xC3\xA7\xC3\xA3o do m\xC3\xA9todo \xE2\x82\xAC \xF0\x9F\x98\x80 \xED\x9F\xBF ";
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const std::size_t copies = 1 + rng() % 8;
    for (std::size_t i = 0; i < copies; ++i) text += seed;
    for (int e = static_cast<int>(rng() % 3); e > 0 && !text.empty(); --e) {
      const std::size_t at = rng() % text.size();
      switch (rng() % 3) {
        case 0: text[at] = static_cast<char>(rng() % 256); break;
        case 1: text.erase(at, 1); break;
        default: text.resize(at); break;
      }
    }
    expectAgree(text);
  }
}

TEST(LossyUtf8, ReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  static const Case cases[] = {
      {"plain ascii", "plain ascii"},
      {"a\xC3\xA7\xC3\xA3o", "a\xC3\xA7\xC3\xA3o"},            // ção
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},                        // €
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                // 😀
      {"a\xFFz", "a\xEF\xBF\xBDz"},                            // byte that never starts a sequence
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                // overlong NUL: two bad bytes
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"x\xE2\x82", "x\xEF\xBF\xBD"},                          // truncated at the end: one replacement
      {"\xE2\x82x", "\xEF\xBF\xBDx"},                          // truncated before ASCII
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(lossyUtf8(c.in), c.out) << c.in;
}

TEST(Utf16, RoundTripsAndReplacesUnpairedSurrogates) {
  EXPECT_EQ(utf16ToUtf8(u"a\u00e7\u20ac\U0001F600"), "a\xC3\xA7\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(utf8ToUtf16("a\xC3\xA7\xE2\x82\xAC\xF0\x9F\x98\x80"), u"a\u00e7\u20ac\U0001F600");
  const char16_t lone[] = {u'a', char16_t(0xD800), u'b', char16_t(0xDC00), 0};
  EXPECT_EQ(utf16ToUtf8(std::u16string_view(lone)), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  EXPECT_EQ(utf8ToUtf16("a\xFF"), u"a\uFFFD");
}

TEST(PathText, RoundTripsNonAsciiNames) {
  const std::string name = "Jo\xC3\xA3o \xE6\x97\xA5\xE6\x9C\xAC";
  EXPECT_EQ(pathToUtf8(pathFromUtf8(name)), name);
}

}  // namespace
}  // namespace meterly

namespace meterly {
namespace {

TEST(UnicodeCase, FullMappingsBeyondAscii) {
  struct Case {
    std::string_view in, lower, upper;
  };
  static const Case cases[] = {
      {"Meterly.EXE", "meterly.exe", "METERLY.EXE"},
      {"Sessão · 5h", "sessão · 5h", "SESSÃO · 5H"},
      {"ÇÃÕÉ", "çãõé", "ÇÃÕÉ"},
      {"straße", "straße", "STRASSE"},  // one code point to two
      {"İstanbul", "i\xCC\x87stanbul", "İSTANBUL"},
      {"ǅ", "ǆ", "Ǆ"},                  // title case letter
      {"ΑΒΓ", "αβγ", "ΑΒΓ"},
      {"Ꭰ", "ꭰ", "Ꭰ"},                  // Cherokee lowers into a later block
      {"𐐀", "𐐨", "𐐀"},                  // outside the basic plane
      {"日本 123", "日本 123", "日本 123"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toLowerUnicode(c.in), c.lower) << c.in;
    EXPECT_EQ(toUpperUnicode(c.in), c.upper) << c.in;
  }
  EXPECT_EQ(upperFirst("max 5x"), "Max 5x");
  EXPECT_EQ(upperFirst("ßig"), "SSig");
  EXPECT_EQ(upperFirst("équipe pro"), "Équipe pro");
  EXPECT_EQ(upperFirst(""), "");
  EXPECT_EQ(toLowerUnicode("A\xFF"), "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace meterly
