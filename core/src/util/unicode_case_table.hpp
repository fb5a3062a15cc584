#pragma once
#include <cstddef>

namespace meterly::unicode_case {

// One code point and the one to three code points it maps to; sorted by code point.
struct CaseMapping {
  char32_t from;
  unsigned char length;
  char32_t to[3];
};

extern const CaseMapping kLower[];
extern const std::size_t kLowerCount;
extern const CaseMapping kUpper[];
extern const std::size_t kUpperCount;

}  // namespace meterly::unicode_case
