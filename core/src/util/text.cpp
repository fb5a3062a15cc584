#include "util/text.hpp"

#include "util/unicode_case_table.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace meterly {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";


// Length of the valid UTF-8 sequence at s[i], or 0 with `bad` set to the length of the maximal
// invalid subpart (at least 1) that one replacement character stands for.
std::size_t validSequence(std::string_view s, std::size_t i, std::size_t& bad, char32_t& cp) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  bad = 1;
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  char32_t value = c & (need == 1 ? 0x1F : need == 2 ? 0x0F : 0x07);
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    const unsigned char t = b(i + k);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (t < l || t > h) {
      bad = k;
      return 0;
    }
    value = (value << 6) | (t & 0x3F);
  }
  cp = value;
  return need + 1;
}

template <typename Char>
std::string fromUtf16(std::basic_string_view<Char> text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto u = static_cast<char32_t>(static_cast<std::uint16_t>(text[i]));
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size()) {
      const auto v = static_cast<char32_t>(static_cast<std::uint16_t>(text[i + 1]));
      if (v >= 0xDC00 && v <= 0xDFFF) {
        appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        ++i;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) {
      out += kReplacement;
    } else {
      appendUtf8(out, u);
    }
  }
  return out;
}

template <typename Char>
std::basic_string<Char> toUtf16(std::string_view text) {
  std::basic_string<Char> out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t bad = 0;
    char32_t cp = 0;
    if (const std::size_t n = validSequence(text, i, bad, cp)) {
      if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<Char>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<Char>(0xDC00 + (cp & 0x3FF)));
      } else {
        out.push_back(static_cast<Char>(cp));
      }
      i += n;
    } else {
      out.push_back(static_cast<Char>(0xFFFD));
      i += bad;
    }
  }
  return out;
}

}  // namespace

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool isValidUtf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    // Eight ASCII bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad = 0;
    char32_t cp = 0;
    const std::size_t len = validSequence(bytes, i, bad, cp);
    if (!len) return false;
    i += len;
  }
  return true;
}

std::string lossyUtf8(std::string_view bytes) {
  // Most text is valid: copy it whole.
  if (isValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Fast path over ASCII runs.
    std::size_t j = i;
    while (j < bytes.size() && static_cast<unsigned char>(bytes[j]) < 0x80) ++j;
    out.append(bytes.substr(i, j - i));
    i = j;
    if (i >= bytes.size()) break;
    std::size_t bad = 0;
    char32_t cp = 0;
    if (const std::size_t n = validSequence(bytes, i, bad, cp)) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out += kReplacement;
      i += bad;
    }
  }
  return out;
}

namespace {

using unicode_case::CaseMapping;

const CaseMapping* findMapping(const CaseMapping* table, std::size_t count, char32_t cp) {
  const CaseMapping* end = table + count;
  const CaseMapping* it =
      std::lower_bound(table, end, cp, [](const CaseMapping& m, char32_t c) { return m.from < c; });
  return it != end && it->from == cp ? it : nullptr;
}

// Maps code points from `start` on; only the first `limit` code points are mapped, the rest copied.
std::string mapCase(std::string_view text, const CaseMapping* table, std::size_t count, std::size_t limit) {
  const std::string valid = lossyUtf8(text);
  std::string out;
  out.reserve(valid.size());
  std::size_t i = 0;
  std::size_t mapped = 0;
  while (i < valid.size()) {
    std::size_t bad = 0;
    char32_t cp = 0;
    const std::size_t n = validSequence(valid, i, bad, cp);  // always valid after lossyUtf8
    if (mapped < limit) {
      if (const CaseMapping* m = findMapping(table, count, cp)) {
        for (unsigned k = 0; k < m->length; ++k) appendUtf8(out, m->to[k]);
      } else {
        out.append(valid, i, n);
      }
      ++mapped;
    } else {
      out.append(valid, i, valid.size() - i);
      break;
    }
    i += n;
  }
  return out;
}

}  // namespace

std::string toLowerUnicode(std::string_view text) {
  return mapCase(text, unicode_case::kLower, unicode_case::kLowerCount, SIZE_MAX);
}
std::string toUpperUnicode(std::string_view text) {
  return mapCase(text, unicode_case::kUpper, unicode_case::kUpperCount, SIZE_MAX);
}
std::string upperFirst(std::string_view text) {
  return mapCase(text, unicode_case::kUpper, unicode_case::kUpperCount, 1);
}

std::string utf16ToUtf8(std::u16string_view text) { return fromUtf16(text); }
std::string utf16ToUtf8(std::wstring_view text) { return fromUtf16(text); }
std::u16string utf8ToUtf16(std::string_view text) { return toUtf16<char16_t>(text); }
std::wstring utf8ToWide(std::string_view text) { return toUtf16<wchar_t>(text); }

namespace {
// Paths hold UTF-16 on Windows and bytes elsewhere; only the branch for this platform's type is compiled.
template <typename Native>
std::string nativeToUtf8(const Native& native) {
  if constexpr (std::is_same_v<typename Native::value_type, wchar_t>) {
    return utf16ToUtf8(std::wstring_view(native));
  } else {
    return lossyUtf8(native);
  }
}

template <typename Char>
std::filesystem::path utf8ToNative(std::string_view text) {
  if constexpr (std::is_same_v<Char, wchar_t>) {
    return std::filesystem::path(utf8ToWide(text));
  } else {
    return std::filesystem::path(std::string(text));
  }
}
}  // namespace

std::string pathToUtf8(const std::filesystem::path& path) { return nativeToUtf8(path.native()); }

std::filesystem::path pathFromUtf8(std::string_view text) {
  return utf8ToNative<std::filesystem::path::value_type>(text);
}

}  // namespace meterly
