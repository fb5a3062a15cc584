#pragma once
// Pieces of Grok's auth.json for tests: entries under a test origin, with or without an expiry.
#include <cstdint>
#include <optional>
#include <string>

#include "util/calendar.hpp"
#include "util/time.hpp"

namespace meterly::test::grok {

inline constexpr std::int64_t kNow = 1781524800;  // 2026-06-15T12:00:00Z
inline const std::string kPrefix = "https://auth.test::";

inline std::string at(std::int64_t seconds) { return formatRfc3339(UtcTime(std::chrono::seconds(seconds))); }

inline std::string entry(const std::string& key, std::optional<std::int64_t> expires) {
  std::string e = R"({"key":")" + key + "\"";
  if (expires) e += R"(,"expires_at":")" + at(*expires) + "\"";
  return e + "}";
}

}  // namespace meterly::test::grok
