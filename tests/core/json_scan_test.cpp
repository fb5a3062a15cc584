// The hot-path JSON reader against the general parser: on any ASCII text both must agree on what is valid
// JSON; and its string searches (baseline and AVX2) agree with each other byte for byte.
#include <gtest/gtest.h>

#include <random>

#include "util/json_types.hpp"
#include "util/json_scan.hpp"

namespace meterly {
namespace {

// The general parser refuses lone surrogate escapes, which JSON allows and the scanner accepts: the text
// it is given has each of them replaced by \ufffd, so that both judge the rest alike.
std::string withoutLoneSurrogates(std::string text) {
  const auto surrogateAt = [&text](std::size_t i, unsigned low, unsigned high) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return false;
    unsigned value = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
      const char c = text[k];
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (digit < 0) return false;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    return value >= low && value <= high;
  };
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '\\') continue;
    if (surrogateAt(i, 0xD800, 0xDBFF) && surrogateAt(i + 6, 0xDC00, 0xDFFF)) {
      i += 11;
    } else if (surrogateAt(i, 0xD800, 0xDFFF)) {
      text.replace(i, 6, "\\ufffd");
      i += 5;
    } else {
      ++i;  // the escaped character
    }
  }
  return text;
}

bool scanAccepts(std::string_view text) {
  json_scan::Cursor c(text);
  return c.skipValue() && c.ok() && c.atEnd();
}

const std::string kSeeds[] = {
    R"({"type":"assistant","timestamp":"2026-06-15T10:00:00Z","message":{"id":"m\u00e9\n","usage":{"input_tokens":10,"output_tokens":5,"cache_creation":{"ephemeral_5m_input_tokens":0}}},"x":[1,-2.5e-3,true,false,null,"\"q\"",{}]})",
    R"({"timestamp":"2026-06-15T10:00:00Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"total_tokens":9},"last_token_usage":{"input_tokens":7,"cached_input_tokens":2}}}})",
    R"([0, 1.5, -0, 1E+2, "a\\b\/c\bd\fe\rf\tg", "\ud83d\ude00", [[[]]], {"":{}}])",
    R"({"\ud800":"\udc00\ud83d\ude00\ud83d","x":["\uDBFF\n","\uD800\uD800\uDC00"]})",
};

TEST(JsonScan, AgreesWithTheGeneralParserOnDamagedText) {
  std::mt19937_64 rng(42);
  const std::string alphabet = "{}[]\":,\\ 0123456789-+.eEtrufalsn\n\tabuxyz";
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
      const bool general = Json::accept(withoutLoneSurrogates(text));
      ASSERT_EQ(scanAccepts(text), general) << text;
    }
  }
}

TEST(JsonScan, StringSearchPathsAgree) {
  const auto paths = json_scan::stringSearchPaths();
  ASSERT_FALSE(paths.empty());
  // Every length up to a few vector widths, with the special byte at every position (or none), so that the
  // wide loops, their 16- and 32-byte steps and the byte-by-byte tail all meet it.
  const char specials[] = {'"', '\\', '\x00', '\x1f', '\n'};
  std::string buffer(200, 'a');
  buffer[37] = static_cast<char>(0xC3);  // bytes with the top bit set are plain text
  buffer[38] = static_cast<char>(0xA9);
  buffer[90] = static_cast<char>(0x7F);
  for (std::size_t length = 0; length <= 150; ++length) {
    for (std::size_t at = 0; at <= length; ++at) {
      for (const char special : specials) {
        std::string text = buffer.substr(0, length);
        if (at < length) text[at] = special;
        const char* begin = text.data();
        const char* end = begin + text.size();
        const char* expected = end;
        for (const char* p = begin; p < end; ++p) {
          const auto c = static_cast<unsigned char>(*p);
          if (c == '"' || c == '\\' || c < 0x20) {
            expected = p;
            break;
          }
        }
        for (std::size_t i = 0; i < paths.size(); ++i) {
          ASSERT_EQ(paths[i](begin, end) - begin, expected - begin)
              << "path " << i << ", length " << length << ", special at " << at;
        }
        if (at == length) break;  // without a special byte one pass is enough
      }
    }
  }
}

TEST(JsonScan, StringSkipPathsAgree) {
  const auto paths = json_scan::stringSkipPaths();
  ASSERT_FALSE(paths.empty());
  struct Case {
    std::string_view rest;  // after the opening quote
    long after;             // the byte after the closing quote; -1: not a valid string
  };
  static const Case cases[] = {
      {R"(abc")", 4},    {R"(a\"b")", 5},  {R"(\\")", 3},     {R"(\u00e9")", 7}, {R"(\u00")", -1},
      {R"(\x")", -1},    {"ab", -1},       {"a\x01\"", -1},  {R"(\)", -1},      {"\xC3\xA9\"", 3},
  };
  for (const auto& c : cases) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      const char* after = paths[i](c.rest.data(), c.rest.data() + c.rest.size());
      EXPECT_EQ(after ? after - c.rest.data() : -1, c.after) << "path " << i << ": " << c.rest;
    }
  }
  // Every length up to a few vector widths with an escape, a broken escape, a control byte or the closing
  // quote at every place, and another escape behind it, so that steps over escapes meet the block edges.
  const std::string_view pieces[] = {"\\n", "\\\"", "\\\\", "\\u00e9", "\\u12", "\\x", "\\", "\x01", "\"", "\xC3\xA9"};
  for (std::size_t length = 0; length <= 100; ++length) {
    for (std::size_t at = 0; at <= length; ++at) {
      for (const auto piece : pieces) {
        for (const bool closed : {true, false}) {
          std::string text(length, 'a');
          text.insert(at, piece);
          if (closed) text += "\\t\"x";
          const char* begin = text.data();
          const char* end = begin + text.size();
          const char* expected = paths[0](begin, end);
          for (std::size_t i = 1; i < paths.size(); ++i) {
            ASSERT_EQ(paths[i](begin, end), expected) << "path " << i << ", length " << length << ", at " << at;
          }
        }
      }
    }
  }
}

// Long strings made of random pieces: runs of one to five backslashes before any byte, \u escapes good and
// bad, quotes, control bytes and letters, so that runs of backslashes end and cross 64-byte blocks in every
// way. Every path gives what the byte-by-byte skip gives.
TEST(JsonScan, StringSkipPathsAgreeOnRandomRunsOfEscapes) {
  const auto paths = json_scan::stringSkipPaths();
  std::mt19937_64 rng(19);
  const std::string_view tails[] = {"n", "\"", "u00e9", "u12", "uZZZZ", "x", "/", "t", "u", "\x01", "\xC3\xA9"};
  const std::string_view plain[] = {"a", "ab", "texto ", "\xC3\xA7", "u", "\"", "\x1f", "\t"};
  for (int round = 0; round < 200000; ++round) {
    std::string text;
    const std::size_t length = rng() % 300;
    while (text.size() < length) {
      if (rng() % 4 == 0) {
        text.append(1 + rng() % 5, '\\');
        text += tails[rng() % std::size(tails)];
      } else if (rng() % 8 == 0) {
        text += plain[rng() % std::size(plain)];
      } else {
        text.append(1 + rng() % 40, static_cast<char>('a' + rng() % 26));
      }
    }
    const char* begin = text.data();
    const char* end = begin + text.size();
    const char* expected = paths[0](begin, end);
    for (std::size_t i = 1; i < paths.size(); ++i) {
      ASSERT_EQ(paths[i](begin, end), expected) << "path " << i << ", round " << round;
    }
  }
}

// Keys and values of every length up to past the inline look-ahead, with an escape, a bad escape, a control
// byte or a non-ASCII letter at every place, and the document ending right after them: the member read
// (inline or the long way) gives the general parser's text, and both refuse the same documents.
TEST(JsonScan, StringsOfEveryLengthReadAsTheGeneralParserReadsThem) {
  const std::string_view pieces[] = {"", "\\n", "\\\"", "\\u00e9", "\\x", "\x01", "\xC3\xA9", "\""};
  for (std::size_t length = 0; length <= 90; ++length) {
    for (std::size_t at = 0; at <= length; ++at) {
      for (const auto piece : pieces) {
        if (piece.empty() && at > 0) break;
        std::string text(length, 'a');
        text.insert(at, piece);
        const std::string doc = "{\"" + text + "\":\"" + text + "\"}";
        std::string key, value;
        json_scan::Cursor c(doc);
        std::string scratch;
        const bool read = c.object([&](std::string_view k) {
          key = k;
          std::string_view v;
          if (!c.string(v, scratch)) return false;
          value = v;
          return true;
        }) && c.atEnd();
        const Json general = Json::parse(doc, nullptr, false);
        ASSERT_EQ(read, !general.is_discarded()) << doc;
        ASSERT_EQ(scanAccepts(doc), read) << doc;
        if (!read) continue;
        ASSERT_EQ(key, general.begin().key()) << doc;
        ASSERT_EQ(value, general.begin()->get<std::string>()) << doc;
      }
    }
  }
}

TEST(JsonScan, NestingIsBounded) {
  EXPECT_TRUE(scanAccepts(std::string(128, '[') + std::string(128, ']')));
  EXPECT_FALSE(scanAccepts(std::string(129, '[') + std::string(129, ']')));
  EXPECT_FALSE(scanAccepts(std::string(100000, '[')));  // no stack overflow on hostile input
}

}  // namespace
}  // namespace meterly
