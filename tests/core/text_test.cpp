#include <gtest/gtest.h>

#include "util/text.hpp"

namespace meterly {
namespace {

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
