/*
 * Header lookup by name, and the check that keeps control characters out of a request's header
 * names, values, bearer and user agent.
 */
#include "platform/http.hpp"

namespace meterly {

namespace {
bool equalsAsciiNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only A to Z are folded, so the locale plays no part and other bytes must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}
}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (equalsAsciiNoCase(k, name)) return v;
  }
  return std::nullopt;
}

bool isHeaderSafe(std::string_view text) {
  for (const char c : text) {
    // Without the cast, bytes from 0x80 up (UTF-8 text) would be negative where char is signed and
    // fall below 0x20.
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && u != '\t') || u == 0x7F) return false;
  }
  return true;
}

bool headersAreSafe(const HttpRequest& request) {
  const auto clean = isHeaderSafe;
  if (request.bearer && !clean(*request.bearer)) return false;
  if (request.userAgent && !clean(*request.userAgent)) return false;
  for (const auto& [name, value] : request.headers) {
    if (!clean(name) || !clean(value)) return false;
  }
  return true;
}

}  // namespace meterly
