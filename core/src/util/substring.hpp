#pragma once
#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace meterly {

// The first position of `needle` in `hay`, or npos. Candidates are found 16 bytes at a time by comparing two
// of the needle's bytes at once (positions a and b, chosen as a rare pair), then checked in full.
inline std::size_t findSubstring(std::string_view hay, std::string_view needle, std::size_t a, std::size_t b) {
  const std::size_t m = needle.size();
  if (m == 0) return 0;
  if (hay.size() < m) return std::string_view::npos;
  const char* h = hay.data();
  const std::size_t last = hay.size() - m;  // the last start position
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i ca = _mm_set1_epi8(needle[a]);
  const __m128i cb = _mm_set1_epi8(needle[b]);
  for (; i + 16 <= last + 1; i += 16) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + a));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + b));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(va, ca), _mm_cmpeq_epi8(vb, cb))));
    while (mask) {
      const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
      if (std::memcmp(h + i + bit, needle.data(), m) == 0) return i + bit;
      mask &= mask - 1;
    }
  }
#endif
  for (; i <= last; ++i) {
    if (h[i + a] == needle[a] && h[i + b] == needle[b] && std::memcmp(h + i, needle.data(), m) == 0) return i;
  }
  return std::string_view::npos;
}

// Whether `needle` occurs in `hay` (see findSubstring for a and b).
inline bool containsSubstring(std::string_view hay, std::string_view needle, std::size_t a, std::size_t b) {
  return findSubstring(hay, needle, a, b) != std::string_view::npos;
}

// The same test run from the end of `hay` backwards: faster when the needle, if there, sits near the end.
inline bool containsSubstringFromEnd(std::string_view hay, std::string_view needle, std::size_t a, std::size_t b) {
  const std::size_t m = needle.size();
  if (m == 0) return true;
  if (hay.size() < m) return false;
  const char* h = hay.data();
  std::size_t end = hay.size() - m + 1;  // one past the last start position
#if defined(__SSE2__)
  const __m128i ca = _mm_set1_epi8(needle[a]);
  const __m128i cb = _mm_set1_epi8(needle[b]);
  while (end >= 16) {
    const std::size_t i = end - 16;
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + a));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + b));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(va, ca), _mm_cmpeq_epi8(vb, cb))));
    while (mask) {
      const unsigned bit = 31u - static_cast<unsigned>(__builtin_clz(mask));
      if (std::memcmp(h + i + bit, needle.data(), m) == 0) return true;
      mask &= ~(1u << bit);
    }
    end = i;
  }
#endif
  while (end > 0) {
    const std::size_t i = --end;
    if (h[i + a] == needle[a] && h[i + b] == needle[b] && std::memcmp(h + i, needle.data(), m) == 0) return true;
  }
  return false;
}

// containsSubstringFromEnd 32 bytes at a time with AVX2 where the processor has it (chosen once at start-up),
// for the log lines it passes over whole.
bool containsSubstringFromEndFast(std::string_view hay, std::string_view needle, std::size_t a, std::size_t b);

// Every path of that test this build and processor can run, the baseline first; tests run them against
// each other.
using SubstringFromEnd = bool (*)(std::string_view, std::string_view, std::size_t, std::size_t);
std::vector<SubstringFromEnd> substringFromEndPaths();

}  // namespace meterly
