#pragma once
// A strict, allocation-light JSON reader for the log hot path: it validates the whole text (RFC 8259
// grammar, nesting at most 128 deep) while the caller picks out the few members it wants; everything else is
// skipped without building values. Strings come back as views into the text when they hold no escapes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace meterly::json_scan {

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
  bool string(std::string_view& out, std::string& scratch);
  // Validates and skips any value.
  bool skipValue();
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
