#pragma once
// A strict, allocation-light JSON reader for the log hot path: it validates the whole text (RFC 8259
// grammar, nesting at most 128 deep) while the caller picks out the few members it wants; everything else is
// skipped without building values. Strings come back as views into the text when they hold no escapes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace meterly::json_scan {

namespace detail {
#if defined(__SSE2__)
// Which of the 16 bytes at `at` are '"', '\\' or a control byte, as a byte mask.
inline __m128i specialBytes16(const char* at) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  // Unsigned v < 0x20 is a signed comparison once both sides have their top bit flipped.
  return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                      _mm_cmplt_epi8(_mm_xor_si128(v, _mm_set1_epi8(static_cast<char>(0x80))),
                                     _mm_set1_epi8(static_cast<char>(0x20 ^ 0x80))));
}
#endif
}  // namespace detail

class Cursor {
 public:
  explicit Cursor(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool ok() const { return ok_; }
  void fail() { ok_ = false; }

  void skipWs() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  // The next non-blank character, or 0 at the end.
  char peek() {
    skipWs();
    return p_ < end_ ? *p_ : '\0';
  }
  bool atEnd() {
    skipWs();
    return p_ == end_;
  }

  // Reads a string; `out` is a view into the text, or into `scratch` when the string had escapes.
  bool string(std::string_view& out, std::string& scratch) {
    // Keys and short values end within 64 bytes without an escape: read here, without a call.
    if (const char* q = shortStringEnd()) {
      out = std::string_view(p_ + 1, static_cast<std::size_t>(q - p_ - 1));
      p_ = q + 1;
      return true;
    }
    return longString(out, scratch);
  }
  // Validates and skips any value.
  bool skipValue() {
    skipWs();
    if (p_ < end_ && *p_ == '"') {
      if (const char* q = shortStringEnd()) {
        p_ = q + 1;
        return true;
      }
    }
    return skipOtherValue();
  }
  // Reads `null` (true) or leaves the cursor where it is (false).
  bool null();
  // A non-negative integer that fits 64 bits, written without fraction or exponent.
  bool unsignedInteger(std::uint64_t& out);
  bool boolean(bool& out);

  // Walks an object: for each member calls onMember(key) with the cursor at the value; the callback must
  // consume the value (read it or skipValue) and return false to fail the whole reading.
  template <typename F>
  bool object(F&& onMember) {
    if (!enter('{')) return false;
    skipWs();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      --depth_;
      return true;
    }
    std::string scratch;
    for (;;) {
      std::string_view key;
      skipWs();
      if (!string(key, scratch)) return fail(), false;
      skipWs();
      if (p_ >= end_ || *p_ != ':') return fail(), false;
      ++p_;
      skipWs();
      if (!onMember(key) || !ok_) return fail(), false;
      skipWs();
      if (p_ >= end_) return fail(), false;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ == '}') {
        ++p_;
        --depth_;
        return true;
      }
      return fail(), false;
    }
  }

 private:
  // At an opening quote: its closing quote when it is among the next 64 bytes with no escape or control
  // byte before it, else nullptr (the string is then read the long way). Keys, ids and time stamps all end
  // there.
  const char* shortStringEnd() const {
#if defined(__SSE2__)
    if (p_ >= end_ || *p_ != '"') return nullptr;
    const char* at = p_ + 1;
    for (int step = 0; step < 4 && end_ - at >= 16; ++step, at += 16) {
      if (const int mask = _mm_movemask_epi8(detail::specialBytes16(at))) {
        const char* q = at + __builtin_ctz(static_cast<unsigned>(mask));
        return *q == '"' ? q : nullptr;
      }
    }
#endif
    return nullptr;
  }
  bool longString(std::string_view& out, std::string& scratch);
  bool skipOtherValue();
  bool enter(char open);
  bool skipArray();
  bool skipNumber();
  bool literal(std::string_view word);
  bool hex4(unsigned& out);

  const char* p_;
  const char* end_;
  int depth_ = 0;
  bool ok_ = true;
};

// Every search for the next '"', '\\' or control byte inside a string that this build and processor can run:
// the baseline (SSE2 where the build has it) first, then AVX2 where the processor has it. The reader uses
// the fastest; tests run them all against each other.
using StringSearch = const char* (*)(const char* begin, const char* end);
std::vector<StringSearch> stringSearchPaths();
// Every way of skipping a string's rest from just after its opening quote, in the same order: each gives the
// byte after the closing quote, or nullptr when the string is not valid JSON.
std::vector<StringSearch> stringSkipPaths();

}  // namespace meterly::json_scan
