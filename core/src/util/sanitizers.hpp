#pragma once
// Whether this build runs under AddressSanitizer. GCC says so with __SANITIZE_ADDRESS__, clang with
// __has_feature(address_sanitizer); code that must show the checker its own bounds asks METERLY_ASAN.
#if defined(__SANITIZE_ADDRESS__)
#define METERLY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define METERLY_ASAN 1
#endif
#endif
#ifndef METERLY_ASAN
#define METERLY_ASAN 0
#endif

namespace meterly {

inline constexpr bool kAddressSanitizer = METERLY_ASAN != 0;

}  // namespace meterly
