#pragma once
// What every fuzz target shares. Each target is one file defining LLVMFuzzerTestOneInput; libFuzzer links it
// as is, and the corpus replay compiles the same file with the function renamed (see fuzz/CMakeLists.txt),
// so the replay runs exactly the checks the fuzzer runs.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace meterly::fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A property that must hold whatever the input: a failure is a finding, reported and ended with abort() so
// that libFuzzer keeps the input and the replay's test fails.
[[noreturn]] inline void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace meterly::fuzz

#define FUZZ_CHECK(cond) ((cond) ? static_cast<void>(0) : ::meterly::fuzz::fail(#cond, __FILE__, __LINE__))
