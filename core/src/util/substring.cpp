#include "util/substring.hpp"

#include <cstdint>

// The 32- and 64-byte searches, where the build allows them (METERLY_WIDE_SIMD, set by CMake).
#if defined(METERLY_WIDE_SIMD)
#include <immintrin.h>
#define METERLY_HAVE_AVX2_SUBSTRING 1
#endif

namespace meterly {
namespace {

bool fromEndBaseline(std::string_view hay, std::string_view needle, std::size_t a, std::size_t b) {
  return containsSubstringFromEnd(hay, needle, a, b);
}

#ifdef METERLY_HAVE_AVX2_SUBSTRING
// The search from the end 32 bytes at a time; what is left at the front goes to the baseline.
__attribute__((target("avx2"))) bool fromEndAvx2(std::string_view hay, std::string_view needle, std::size_t a,
                                                 std::size_t b) {
  const std::size_t m = needle.size();
  if (m == 0) return true;
  if (hay.size() < m) return false;
  const char* h = hay.data();
  std::size_t end = hay.size() - m + 1;  // one past the last start position
  const __m256i ca = _mm256_set1_epi8(needle[a]);
  const __m256i cb = _mm256_set1_epi8(needle[b]);
  while (end >= 32) {
    const std::size_t i = end - 32;
    const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i + a));
    const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i + b));
    unsigned mask = static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(va, ca), _mm256_cmpeq_epi8(vb, cb))));
    while (mask) {
      const unsigned bit = 31u - static_cast<unsigned>(__builtin_clz(mask));
      if (std::memcmp(h + i + bit, needle.data(), m) == 0) return true;
      mask &= ~(1u << bit);
    }
    end = i;
  }
  // Start positions below `end` remain: the text up to the last of them plus the needle's length.
  return end > 0 && containsSubstringFromEnd(hay.substr(0, end - 1 + m), needle, a, b);
}

// The same 64 bytes at a time, for processors with AVX-512 (F and BW).
__attribute__((target("avx512f,avx512bw"))) bool fromEndAvx512(std::string_view hay, std::string_view needle,
                                                                 std::size_t a, std::size_t b) {
  const std::size_t m = needle.size();
  if (m == 0) return true;
  if (hay.size() < m) return false;
  const char* h = hay.data();
  std::size_t end = hay.size() - m + 1;  // one past the last start position
  const __m512i ca = _mm512_set1_epi8(needle[a]);
  const __m512i cb = _mm512_set1_epi8(needle[b]);
  // Whether any candidate start in `mask` (bits counted from `from`) holds the whole needle, last first.
  const auto anyMatch = [&](std::uint64_t mask, const char* from) {
    while (mask) {
      const unsigned bit = 63u - static_cast<unsigned>(__builtin_clzll(mask));
      if (std::memcmp(from + bit, needle.data(), m) == 0) return true;
      mask &= ~(std::uint64_t{1} << bit);
    }
    return false;
  };
  while (end >= 64) {
    const std::size_t i = end - 64;
    if (anyMatch(_mm512_cmpeq_epi8_mask(_mm512_loadu_si512(h + i + a), ca) &
                     _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(h + i + b), cb),
                 h + i)) {
      return true;
    }
    end = i;
  }
  if (end == 0) return false;
  // The first start positions, fewer than 64: one more step that reads only the bytes they need.
  const __mmask64 keep = (__mmask64{1} << end) - 1;
  return anyMatch(_mm512_cmpeq_epi8_mask(_mm512_maskz_loadu_epi8(keep, h + a), ca) &
                      _mm512_cmpeq_epi8_mask(_mm512_maskz_loadu_epi8(keep, h + b), cb) & keep,
                  h);
}
#endif

using FromEnd = bool (*)(std::string_view, std::string_view, std::size_t, std::size_t);

FromEnd chooseFromEnd() {
#ifdef METERLY_HAVE_AVX2_SUBSTRING
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) return &fromEndAvx512;
  if (__builtin_cpu_supports("avx2")) return &fromEndAvx2;
#endif
  return &fromEndBaseline;
}

}  // namespace

bool containsSubstringFromEndFast(std::string_view hay, std::string_view needle, std::size_t a, std::size_t b) {
  static const FromEnd chosen = chooseFromEnd();  // once, on first use
  return chosen(hay, needle, a, b);
}

std::vector<SubstringFromEnd> substringFromEndPaths() {
  std::vector<SubstringFromEnd> paths{&fromEndBaseline};
#ifdef METERLY_HAVE_AVX2_SUBSTRING
  if (__builtin_cpu_supports("avx2")) paths.push_back(&fromEndAvx2);
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) paths.push_back(&fromEndAvx512);
#endif
  return paths;
}

}  // namespace meterly
