#include "util/text.hpp"

#include "util/unicode_case_table.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

// The 32- and 64-byte checks, where the build allows them (METERLY_WIDE_SIMD, set by CMake).
#if defined(METERLY_WIDE_SIMD)
#include <immintrin.h>
#define METERLY_HAVE_AVX2_UTF8 1
#endif

namespace meterly {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";


// Length of the valid UTF-8 sequence at s[i], or 0 with `bad` set to the length of the maximal
// invalid subpart (at least 1) that one replacement character stands for.
std::size_t validSequence(std::string_view s, std::size_t i, std::size_t& bad, char32_t& cp) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  bad = 1;
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  char32_t value = c & (need == 1 ? 0x1F : need == 2 ? 0x0F : 0x07);
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    const unsigned char t = b(i + k);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (t < l || t > h) {
      bad = k;
      return 0;
    }
    value = (value << 6) | (t & 0x3F);
  }
  cp = value;
  return need + 1;
}

template <typename Char>
std::string fromUtf16(std::basic_string_view<Char> text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto u = static_cast<char32_t>(static_cast<std::uint16_t>(text[i]));
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size()) {
      const auto v = static_cast<char32_t>(static_cast<std::uint16_t>(text[i + 1]));
      if (v >= 0xDC00 && v <= 0xDFFF) {
        appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        ++i;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) {
      out += kReplacement;
    } else {
      appendUtf8(out, u);
    }
  }
  return out;
}

template <typename Char>
std::basic_string<Char> toUtf16(std::string_view text) {
  std::basic_string<Char> out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t bad = 0;
    char32_t cp = 0;
    if (const std::size_t n = validSequence(text, i, bad, cp)) {
      if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<Char>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<Char>(0xDC00 + (cp & 0x3FF)));
      } else {
        out.push_back(static_cast<Char>(cp));
      }
      i += n;
    } else {
      out.push_back(static_cast<Char>(0xFFFD));
      i += bad;
    }
  }
  return out;
}

}  // namespace

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

namespace {

bool isValidUtf8Bytewise(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    // Eight ASCII bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad = 0;
    char32_t cp = 0;
    const std::size_t len = validSequence(bytes, i, bad, cp);
    if (!len) return false;
    i += len;
  }
  return true;
}

#ifdef METERLY_HAVE_AVX2_UTF8
// 32 bytes at a time. Each byte is classified together with the byte before it: three 16-entry tables, looked
// up by the high and the low half of the first byte and the high half of the second, give bit sets of the
// errors the pair could show; a bit left in all three is an error. Bytes that must continue a three- or
// four-byte sequence are found from the bytes two and three places back and must be exactly those the
// tables expect to be continuations.
constexpr std::uint8_t kTooShort = 1 << 0;     // a lead or ASCII byte where a continuation must come
constexpr std::uint8_t kTooLong = 1 << 1;      // a continuation after an ASCII byte
constexpr std::uint8_t kOverlong3 = 1 << 2;    // E0 followed by 80..9F
constexpr std::uint8_t kTooLarge = 1 << 3;     // beyond U+10FFFF
constexpr std::uint8_t kSurrogate = 1 << 4;    // ED followed by A0..BF
constexpr std::uint8_t kOverlong2 = 1 << 5;    // C0 or C1
constexpr std::uint8_t kTooLarge1000 = 1 << 6; // F5 and above followed by 80..8F
constexpr std::uint8_t kOverlong4 = 1 << 6;    // F0 followed by 80..8F
constexpr std::uint8_t kTwoConts = 1 << 7;     // a continuation after a continuation (checked apart)
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

__attribute__((target("avx2"))) __m256i table16(std::uint8_t t0, std::uint8_t t1, std::uint8_t t2, std::uint8_t t3,
                                                std::uint8_t t4, std::uint8_t t5, std::uint8_t t6, std::uint8_t t7,
                                                std::uint8_t t8, std::uint8_t t9, std::uint8_t t10, std::uint8_t t11,
                                                std::uint8_t t12, std::uint8_t t13, std::uint8_t t14, std::uint8_t t15) {
  return _mm256_setr_epi8(static_cast<char>(t0), static_cast<char>(t1), static_cast<char>(t2), static_cast<char>(t3),
                          static_cast<char>(t4), static_cast<char>(t5), static_cast<char>(t6), static_cast<char>(t7),
                          static_cast<char>(t8), static_cast<char>(t9), static_cast<char>(t10), static_cast<char>(t11),
                          static_cast<char>(t12), static_cast<char>(t13), static_cast<char>(t14), static_cast<char>(t15),
                          static_cast<char>(t0), static_cast<char>(t1), static_cast<char>(t2), static_cast<char>(t3),
                          static_cast<char>(t4), static_cast<char>(t5), static_cast<char>(t6), static_cast<char>(t7),
                          static_cast<char>(t8), static_cast<char>(t9), static_cast<char>(t10), static_cast<char>(t11),
                          static_cast<char>(t12), static_cast<char>(t13), static_cast<char>(t14), static_cast<char>(t15));
}

// The bytes of `input` shifted N places later, the last N bytes of `previous` moving in.
template <int N>
__attribute__((target("avx2"), always_inline)) inline __m256i before(__m256i input, __m256i previous) {
  return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(previous, input, 0x21), 16 - N);
}

__attribute__((target("avx2"), always_inline)) inline __m256i highHalf(__m256i v) {
  return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
}

struct Utf8Tables {
  __m256i firstHigh, firstLow, secondHigh;
};

__attribute__((target("avx2"))) Utf8Tables utf8Tables() {
  constexpr std::uint8_t kLead4 = kTooShort | kTooLarge | kTooLarge1000 | kOverlong4;
  constexpr std::uint8_t kHigh = kCarry | kTooLarge | kTooLarge1000;
  constexpr std::uint8_t kCont80 = kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4;
  constexpr std::uint8_t kCont90 = kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge;
  constexpr std::uint8_t kContA0 = kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge;
  return {
      table16(kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,  // 0xxx: ASCII
              kTwoConts, kTwoConts, kTwoConts, kTwoConts,                                  // 10xx: continuation
              kTooShort | kOverlong2, kTooShort,                                           // 110x: two-byte lead
              kTooShort | kOverlong3 | kSurrogate,                                         // 1110: three-byte lead
              kLead4),                                                                     // 1111: four-byte lead
      table16(kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry,  // low half 0..3
              kCarry | kTooLarge, kHigh, kHigh, kHigh, kHigh, kHigh, kHigh, kHigh, kHigh,          // 4..C
              kHigh | kSurrogate, kHigh, kHigh),                                                  // D..F
      table16(kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,  // ASCII
              kCont80, kCont90, kContA0, kContA0,                                                       // 8, 9, A, B
              kTooShort, kTooShort, kTooShort, kTooShort),                                              // leads
  };
}

__attribute__((target("avx2"), always_inline)) inline __m256i utf8Errors(const Utf8Tables& t, __m256i input, __m256i previous) {
  const __m256i prev1 = before<1>(input, previous);
  const __m256i special = _mm256_and_si256(
      _mm256_and_si256(_mm256_shuffle_epi8(t.firstHigh, highHalf(prev1)),
                       _mm256_shuffle_epi8(t.firstLow, _mm256_and_si256(prev1, _mm256_set1_epi8(0x0F)))),
      _mm256_shuffle_epi8(t.secondHigh, highHalf(input)));
  // Third and fourth bytes of a sequence: two places after E0..FF, three after F0..FF.
  const __m256i third = _mm256_subs_epu8(before<2>(input, previous), _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
  const __m256i fourth = _mm256_subs_epu8(before<3>(input, previous), _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
  const __m256i mustContinue = _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
  return _mm256_xor_si256(mustContinue, special);
}

// Non-zero where the block ends inside a sequence that the next block must finish.
__attribute__((target("avx2"), always_inline)) inline __m256i endsInsideSequence(__m256i input) {
  const __m256i limits = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                          -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                                          static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
  return _mm256_subs_epu8(input, limits);
}

// Every block is checked whole, without a shortcut for plain ASCII and without stopping at the first bad
// one: on text with a non-ASCII letter every few blocks, those branches went the wrong way often enough to
// cost more than the check itself.
__attribute__((target("avx2"))) bool isValidUtf8Avx2(std::string_view bytes) {
  static const Utf8Tables tables = utf8Tables();
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  __m256i error = _mm256_setzero_si256(), previous = _mm256_setzero_si256();
  for (; end - p >= 32; p += 32) {
    const __m256i input = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    error = _mm256_or_si256(error, utf8Errors(tables, input, previous));
    previous = input;
  }
  if (p < end) {
    // The rest padded with ASCII NULs, which end every sequence.
    char last[32] = {};
    std::memcpy(last, p, static_cast<std::size_t>(end - p));
    const __m256i input = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(last));
    error = _mm256_or_si256(error, utf8Errors(tables, input, previous));
    previous = input;
  }
  error = _mm256_or_si256(error, endsInsideSequence(previous));
  return _mm256_testz_si256(error, error);
}

// The same check 64 bytes at a time, for processors with AVX-512 (F and BW): the tables are the same 16-byte
// ones in each of the four lanes, and the bytes before each byte come from the previous block across lanes.
#define METERLY_UTF8_AVX512 __attribute__((target("avx2,avx512f,avx512bw")))
template <int N>
METERLY_UTF8_AVX512 __attribute__((always_inline)) inline __m512i before512(__m512i input, __m512i previous) {
  // Lanes: previous's last, then input's first three; each lane of input then takes its last N bytes from it.
  const __m512i lanes = _mm512_permutex2var_epi64(previous, _mm512_setr_epi64(6, 7, 8, 9, 10, 11, 12, 13), input);
  return _mm512_alignr_epi8(input, lanes, 16 - N);
}

METERLY_UTF8_AVX512 __attribute__((always_inline)) inline __m512i highHalf512(__m512i v) {
  return _mm512_and_si512(_mm512_srli_epi16(v, 4), _mm512_set1_epi8(0x0F));
}

// The three tables twice over, to be read as 64 bytes.
struct Utf8Tables64 {
  alignas(64) std::uint8_t firstHigh[64], firstLow[64], secondHigh[64];
};

__attribute__((target("avx2"))) Utf8Tables64 utf8Tables64() {
  const Utf8Tables t = utf8Tables();
  Utf8Tables64 wide;
  for (int half = 0; half < 2; ++half) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(wide.firstHigh + 32 * half), t.firstHigh);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(wide.firstLow + 32 * half), t.firstLow);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(wide.secondHigh + 32 * half), t.secondHigh);
  }
  return wide;
}

METERLY_UTF8_AVX512 __attribute__((always_inline)) inline __m512i utf8Errors512(const Utf8Tables64& t, __m512i input,
                                                                            __m512i previous) {
  const __m512i prev1 = before512<1>(input, previous);
  const __m512i special = _mm512_and_si512(
      _mm512_and_si512(_mm512_shuffle_epi8(_mm512_load_si512(t.firstHigh), highHalf512(prev1)),
                       _mm512_shuffle_epi8(_mm512_load_si512(t.firstLow), _mm512_and_si512(prev1, _mm512_set1_epi8(0x0F)))),
      _mm512_shuffle_epi8(_mm512_load_si512(t.secondHigh), highHalf512(input)));
  const __m512i third = _mm512_subs_epu8(before512<2>(input, previous), _mm512_set1_epi8(static_cast<char>(0xE0 - 0x80)));
  const __m512i fourth = _mm512_subs_epu8(before512<3>(input, previous), _mm512_set1_epi8(static_cast<char>(0xF0 - 0x80)));
  const __m512i mustContinue = _mm512_and_si512(_mm512_or_si512(third, fourth), _mm512_set1_epi8(static_cast<char>(0x80)));
  return _mm512_xor_si512(mustContinue, special);
}

// As the AVX2 check: every block whole, no early way out.
METERLY_UTF8_AVX512 bool isValidUtf8Avx512(std::string_view bytes) {
  static const Utf8Tables64 tables = utf8Tables64();
  // Non-zero where a block ends inside a sequence: in the last three bytes, leads that need more bytes.
  alignas(64) static constexpr std::uint8_t kLimits[64] = {
      255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
      255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
      255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0xF0 - 1, 0xE0 - 1, 0xC0 - 1};
  __m512i error = _mm512_setzero_si512(), previous = _mm512_setzero_si512();
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  for (; end - p >= 64; p += 64) {
    const __m512i input = _mm512_loadu_si512(p);
    error = _mm512_or_si512(error, utf8Errors512(tables, input, previous));
    previous = input;
  }
  if (p < end) {
    // The last block is read with a mask: the bytes past the end read as ASCII NULs, which end every sequence.
    const __m512i input = _mm512_maskz_loadu_epi8((__mmask64{1} << (end - p)) - 1, p);
    error = _mm512_or_si512(error, utf8Errors512(tables, input, previous));
    previous = input;
  }
  error = _mm512_or_si512(error, _mm512_subs_epu8(previous, _mm512_load_si512(kLimits)));
  return _mm512_test_epi8_mask(error, error) == 0;
}

const Utf8Check isValidUtf8Impl = [] {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) return &isValidUtf8Avx512;
  return __builtin_cpu_supports("avx2") ? &isValidUtf8Avx2 : &isValidUtf8Bytewise;
}();
#endif

}  // namespace

bool isValidUtf8(std::string_view bytes) {
#ifdef METERLY_HAVE_AVX2_UTF8
  // Short texts are mostly plain ASCII: the byte-wise check starts faster.
  if (bytes.size() < 64) return isValidUtf8Bytewise(bytes);
  return isValidUtf8Impl(bytes);
#else
  return isValidUtf8Bytewise(bytes);
#endif
}

std::vector<Utf8Check> utf8CheckPaths() {
  std::vector<Utf8Check> paths{&isValidUtf8Bytewise};
#ifdef METERLY_HAVE_AVX2_UTF8
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) paths.push_back(&isValidUtf8Avx2);
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) paths.push_back(&isValidUtf8Avx512);
#endif
  return paths;
}

std::string lossyUtf8(std::string_view bytes) {
  // Most text is valid: copy it whole.
  if (isValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Fast path over ASCII runs.
    std::size_t j = i;
    while (j < bytes.size() && static_cast<unsigned char>(bytes[j]) < 0x80) ++j;
    out.append(bytes.substr(i, j - i));
    i = j;
    if (i >= bytes.size()) break;
    std::size_t bad = 0;
    char32_t cp = 0;
    if (const std::size_t n = validSequence(bytes, i, bad, cp)) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out += kReplacement;
      i += bad;
    }
  }
  return out;
}

namespace {

using unicode_case::CaseMapping;

const CaseMapping* findMapping(const CaseMapping* table, std::size_t count, char32_t cp) {
  const CaseMapping* end = table + count;
  const CaseMapping* it =
      std::lower_bound(table, end, cp, [](const CaseMapping& m, char32_t c) { return m.from < c; });
  return it != end && it->from == cp ? it : nullptr;
}

// Maps code points from `start` on; only the first `limit` code points are mapped, the rest copied.
std::string mapCase(std::string_view text, const CaseMapping* table, std::size_t count, std::size_t limit) {
  const std::string valid = lossyUtf8(text);
  std::string out;
  out.reserve(valid.size());
  std::size_t i = 0;
  std::size_t mapped = 0;
  while (i < valid.size()) {
    std::size_t bad = 0;
    char32_t cp = 0;
    const std::size_t n = validSequence(valid, i, bad, cp);  // always valid after lossyUtf8
    if (mapped < limit) {
      if (const CaseMapping* m = findMapping(table, count, cp)) {
        for (unsigned k = 0; k < m->length; ++k) appendUtf8(out, m->to[k]);
      } else {
        out.append(valid, i, n);
      }
      ++mapped;
    } else {
      out.append(valid, i, valid.size() - i);
      break;
    }
    i += n;
  }
  return out;
}

}  // namespace

std::string toLowerUnicode(std::string_view text) {
  return mapCase(text, unicode_case::kLower, unicode_case::kLowerCount, SIZE_MAX);
}
std::string toUpperUnicode(std::string_view text) {
  return mapCase(text, unicode_case::kUpper, unicode_case::kUpperCount, SIZE_MAX);
}
std::string upperFirst(std::string_view text) {
  return mapCase(text, unicode_case::kUpper, unicode_case::kUpperCount, 1);
}

std::string utf16ToUtf8(std::u16string_view text) { return fromUtf16(text); }
std::string utf16ToUtf8(std::wstring_view text) { return fromUtf16(text); }
std::u16string utf8ToUtf16(std::string_view text) { return toUtf16<char16_t>(text); }
std::wstring utf8ToWide(std::string_view text) { return toUtf16<wchar_t>(text); }

namespace {
// Paths hold UTF-16 on Windows and bytes elsewhere; only the branch for this platform's type is compiled.
template <typename Native>
std::string nativeToUtf8(const Native& native) {
  if constexpr (std::is_same_v<typename Native::value_type, wchar_t>) {
    return utf16ToUtf8(std::wstring_view(native));
  } else {
    return lossyUtf8(native);
  }
}

template <typename Char>
std::filesystem::path utf8ToNative(std::string_view text) {
  if constexpr (std::is_same_v<Char, wchar_t>) {
    return std::filesystem::path(utf8ToWide(text));
  } else {
    return std::filesystem::path(std::string(text));
  }
}
}  // namespace

std::string pathToUtf8(const std::filesystem::path& path) { return nativeToUtf8(path.native()); }

std::filesystem::path pathFromUtf8(std::string_view text) {
  return utf8ToNative<std::filesystem::path::value_type>(text);
}

}  // namespace meterly
