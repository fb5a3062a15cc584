#include "util/json_scan.hpp"

#include "util/text.hpp"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define METERLY_HAVE_AVX2_PATH 1
#endif

namespace meterly::json_scan {
namespace {

constexpr int kMaxDepth = 128;

#if defined(__SSE2__)
using detail::specialBytes16;
#endif

// The first byte at or after p that is '"', '\\' or a control character; end when there is none.
const char* findStringSpecialBaseline(const char* p, const char* end) {
#if defined(__SSE2__)
  const auto special = specialBytes16;
  // Long text runs: 64 bytes a round with one branch.
  while (end - p >= 64) {
    const __m128i a = special(p), b = special(p + 16), c = special(p + 32), d = special(p + 48);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)))) break;
    p += 64;
  }
  while (end - p >= 16) {
    const int mask = _mm_movemask_epi8(special(p));
    if (mask) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20) return p;
    ++p;
  }
  return end;
}

bool isSimpleEscape(char e) {
  switch (e) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      return true;
    default:
      return false;
  }
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The end of the escape whose backslash is at q, or nullptr when it is no JSON escape. Lone surrogates are
// valid JSON: of \u only the four hex digits are checked.
const char* escapeEnd(const char* q, const char* end) {
  if (end - q < 2) return nullptr;
  if (q[1] == 'u') {
    if (end - q < 6) return nullptr;
    for (int k = 2; k < 6; ++k) {
      if (!isHexDigit(q[k])) return nullptr;
    }
    return q + 6;
  }
  return isSimpleEscape(q[1]) ? q + 2 : nullptr;
}

// Skips the rest of a string from just after its opening quote: the byte after the closing quote, or
// nullptr when the string is not valid JSON. Escapes are checked, not decoded.
const char* skipStringBaseline(const char* p, const char* end) {
  for (;;) {
    const char* q = findStringSpecialBaseline(p, end);
    if (q >= end) return nullptr;
    if (*q == '"') return q + 1;
    if (*q != '\\') return nullptr;
    p = escapeEnd(q, end);
    if (!p) return nullptr;
  }
}

#ifdef METERLY_HAVE_AVX2_PATH
// The same search 32 bytes at a time, for processors that have AVX2 (chosen once at start-up).
__attribute__((target("avx2"))) const char* findStringSpecialAvx2(const char* p, const char* end) {
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
  const __m256i limit = _mm256_set1_epi8(static_cast<char>(0x20 ^ 0x80));
  const auto special = [&](const char* at) __attribute__((target("avx2"))) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    return _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, quote), _mm256_cmpeq_epi8(v, backslash)),
                           _mm256_cmpgt_epi8(limit, _mm256_xor_si256(v, flip)));
  };
  while (end - p >= 64) {
    const __m256i a = special(p), b = special(p + 32);
    if (_mm256_movemask_epi8(_mm256_or_si256(a, b))) break;
    p += 64;
  }
  while (end - p >= 32) {
    const unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(special(p)));
    if (mask) return p + __builtin_ctz(mask);
    p += 32;
  }
  return findStringSpecialBaseline(p, end);
}

// The same skip 32 bytes at a time: escapes are stepped over inside the block instead of ending the search,
// since text with many of them (code with its line breaks written as \n) would end it every few dozen bytes.
__attribute__((target("avx2"))) const char* skipStringAvx2(const char* p, const char* end) {
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
  const __m256i limit = _mm256_set1_epi8(static_cast<char>(0x20 ^ 0x80));
  while (end - p >= 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(v, quote), _mm256_cmpeq_epi8(v, backslash)),
        _mm256_cmpgt_epi8(limit, _mm256_xor_si256(v, flip)))));
    std::size_t advance = 32;
    while (mask) {
      const char* q = p + __builtin_ctz(mask);
      if (*q == '"') return q + 1;
      if (*q != '\\') return nullptr;
      const char* after = escapeEnd(q, end);
      if (!after) return nullptr;
      const auto offset = static_cast<std::size_t>(after - p);
      if (offset >= 32) {
        advance = offset;
        break;
      }
      mask &= ~0u << offset;  // the escaped byte is no special one
    }
    p += advance;
  }
  return skipStringBaseline(p, end);
}

using FindFn = const char* (*)(const char*, const char*);
const FindFn findStringSpecialImpl = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? &findStringSpecialAvx2 : &findStringSpecialBaseline;
}();

inline const char* findStringSpecial(const char* p, const char* end) { return findStringSpecialImpl(p, end); }

const FindFn skipStringImpl = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? &skipStringAvx2 : &skipStringBaseline;
}();
inline const char* skipString(const char* p, const char* end) { return skipStringImpl(p, end); }
#else
inline const char* findStringSpecial(const char* p, const char* end) { return findStringSpecialBaseline(p, end); }
inline const char* skipString(const char* p, const char* end) { return skipStringBaseline(p, end); }
#endif

}  // namespace

std::vector<StringSearch> stringSearchPaths() {
  std::vector<StringSearch> paths{&findStringSpecialBaseline};
#ifdef METERLY_HAVE_AVX2_PATH
  if (__builtin_cpu_supports("avx2")) paths.push_back(&findStringSpecialAvx2);
#endif
  return paths;
}

std::vector<StringSearch> stringSkipPaths() {
  std::vector<StringSearch> paths{&skipStringBaseline};
#ifdef METERLY_HAVE_AVX2_PATH
  if (__builtin_cpu_supports("avx2")) paths.push_back(&skipStringAvx2);
#endif
  return paths;
}

bool Cursor::hex4(unsigned& out) {
  if (end_ - p_ < 4) return false;
  unsigned v = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = p_[i];
    v <<= 4;
    if (c >= '0' && c <= '9') {
      v |= static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      v |= static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      v |= static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
  }
  p_ += 4;
  out = v;
  return true;
}

bool Cursor::longString(std::string_view& out, std::string& scratch) {
  if (p_ >= end_ || *p_ != '"') return fail(), false;
  ++p_;
  const char* start = p_;
  // Strings that end early were read inline; this is the long way.
  const char* q = findStringSpecial(p_, end_);
  if (q < end_ && *q == '"') {
    out = std::string_view(start, static_cast<std::size_t>(q - start));
    p_ = q + 1;
    return true;
  }
  // Escapes: decode into scratch.
  scratch.assign(start, static_cast<std::size_t>(q - start));
  p_ = q;
  for (;;) {
    if (p_ >= end_) return fail(), false;
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      out = scratch;
      return true;
    }
    if (c < 0x20) return fail(), false;
    if (c != '\\') {
      const char* r = findStringSpecial(p_, end_);
      scratch.append(p_, static_cast<std::size_t>(r - p_));
      p_ = r;
      continue;
    }
    ++p_;
    if (p_ >= end_) return fail(), false;
    const char e = *p_++;
    switch (e) {
      case '"': scratch.push_back('"'); break;
      case '\\': scratch.push_back('\\'); break;
      case '/': scratch.push_back('/'); break;
      case 'b': scratch.push_back('\b'); break;
      case 'f': scratch.push_back('\f'); break;
      case 'n': scratch.push_back('\n'); break;
      case 'r': scratch.push_back('\r'); break;
      case 't': scratch.push_back('\t'); break;
      case 'u': {
        unsigned cp;
        if (!hex4(cp)) return fail(), false;
        // A lone surrogate is valid JSON but no character: it reads as U+FFFD. A leading surrogate joins
        // only a trailing one that follows at once; any other escape after it is read on its own.
        if (cp >= 0xD800 && cp <= 0xDBFF && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
          const char* const at = p_;
          p_ += 2;
          unsigned lo;
          if (!hex4(lo)) return fail(), false;
          if (lo >= 0xDC00 && lo <= 0xDFFF) {
            appendUtf8(scratch, 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00));
            break;
          }
          p_ = at;
        }
        appendUtf8(scratch, cp >= 0xD800 && cp <= 0xDFFF ? 0xFFFD : cp);
        break;
      }
      default:
        return fail(), false;
    }
  }
}

bool Cursor::literal(std::string_view word) {
  if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
    return fail(), false;
  }
  p_ += word.size();
  return true;
}

bool Cursor::null() {
  if (end_ - p_ >= 4 && std::memcmp(p_, "null", 4) == 0) {
    p_ += 4;
    return true;
  }
  return false;
}

bool Cursor::boolean(bool& out) {
  if (p_ < end_ && *p_ == 't') {
    out = true;
    return literal("true");
  }
  if (p_ < end_ && *p_ == 'f') {
    out = false;
    return literal("false");
  }
  return fail(), false;
}

bool Cursor::skipNumber() {
  const auto digit = [&] { return p_ < end_ && *p_ >= '0' && *p_ <= '9'; };
  if (p_ < end_ && *p_ == '-') ++p_;
  if (!digit()) return fail(), false;
  if (*p_ == '0') {
    ++p_;
  } else {
    while (digit()) ++p_;
  }
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    if (!digit()) return fail(), false;
    while (digit()) ++p_;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (!digit()) return fail(), false;
    while (digit()) ++p_;
  }
  return true;
}

bool Cursor::unsignedInteger(std::uint64_t& out) {
  const char* start = p_;
  if (p_ >= end_ || *p_ < '0' || *p_ > '9') return fail(), false;
  std::uint64_t v = 0;
  bool overflow = false;
  if (*p_ == '0') {
    ++p_;
  } else {
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
      const auto d = static_cast<std::uint64_t>(*p_ - '0');
      if (v > (UINT64_MAX - d) / 10) overflow = true;
      v = v * 10 + d;
      ++p_;
    }
  }
  // A fraction or an exponent makes it a float, which no count accepts.
  if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) {
    p_ = start;
    skipNumber();
    return fail(), false;
  }
  if (overflow) return fail(), false;
  out = v;
  return true;
}

bool Cursor::enter(char open) {
  if (p_ >= end_ || *p_ != open) return fail(), false;
  if (++depth_ > kMaxDepth) return fail(), false;
  ++p_;
  return true;
}

bool Cursor::skipArray() {
  if (!enter('[')) return false;
  skipWs();
  if (p_ < end_ && *p_ == ']') {
    ++p_;
    --depth_;
    return true;
  }
  for (;;) {
    skipWs();
    if (!skipValue()) return false;
    skipWs();
    if (p_ >= end_) return fail(), false;
    if (*p_ == ',') {
      ++p_;
      continue;
    }
    if (*p_ == ']') {
      ++p_;
      --depth_;
      return true;
    }
    return fail(), false;
  }
}

bool Cursor::skipOtherValue() {
  if (p_ >= end_) return fail(), false;
  switch (*p_) {
    case '"': {
      // Skipped strings are validated without being decoded; short ones were looked at inline already.
      const char* after = skipString(p_ + 1, end_);
      if (!after) return fail(), false;
      p_ = after;
      return true;
    }
    case '{':
      return object([this](std::string_view) { return skipValue(); });
    case '[':
      return skipArray();
    case 't':
      return literal("true");
    case 'f':
      return literal("false");
    case 'n':
      return literal("null");
    default:
      return skipNumber();
  }
}

}  // namespace meterly::json_scan
