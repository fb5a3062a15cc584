/*
 * Turns outside text, counts, money and minutes into the strings the commands print. The small
 * formatters return strings, and printTotals() combines total(), grouped() and usd() into one
 * line, with costs only when the caller says they are priced.
 */
#include "console_text.hpp"

#include <cstdio>

#include <cstdio>

#include "util/text.hpp"

namespace meterly::app {

std::string printable(std::string_view text) {
  const std::string valid = lossyUtf8(text);
  std::string out;
  out.reserve(valid.size());
  char escape[8];
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto c = static_cast<unsigned char>(valid[i]);
    if (c < 0x20 || c == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      out += escape;
    } else if (c == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) <= 0x9F) {
      // U+0080..U+009F, the C1 controls (CSI among them), are two bytes in UTF-8.
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(valid[i + 1]));
      out += escape;
      // Skips the second byte of the pair, already covered by the escape; left in, it would be a
      // stray continuation byte.
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string grouped(std::uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A dot goes in where a multiple of three digits remains: 1234567 gets one at i = 1 (six left)
    // and i = 4 (three left). Testing i keeps 123456 from starting with a dot.
    if (i && (digits.size() - i) % 3 == 0) out.push_back('.');
    out.push_back(digits[i]);
  }
  return out;
}

std::string usd(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "$%.2f", v);
  return buf;
}

std::string minutesText(std::uint32_t m) {
  if (m < 60) return std::to_string(m) + " min";
  return std::to_string(m / 60) + " h " + std::to_string(m % 60) + " min";
}

std::uint64_t total(const TokenTotals& t) {
  return t.inputTokens + t.outputTokens + t.cacheReadTokens + t.cacheWriteTokens;
}

void printTotals(std::ostream& out, const char* label, const TokenTotals& t, bool priced) {
  out << "  " << label << grouped(total(t)) << " tokens (entrada " << grouped(t.inputTokens) << ", saída "
      << grouped(t.outputTokens) << ", cache lido " << grouped(t.cacheReadTokens) << ", cache gravado "
      << grouped(t.cacheWriteTokens) << ")";
  if (priced) out << " · " << usd(t.costUsd) << ", cache poupou " << usd(t.cacheSavedUsd);
  out << '\n';
}

}  // namespace meterly::app
