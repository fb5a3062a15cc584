#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace meterly {

// Decodes bytes as UTF-8, replacing each maximal invalid subsequence with U+FFFD.
std::string lossyUtf8(std::string_view bytes);

bool isValidUtf8(std::string_view bytes);
// Every way isValidUtf8 can check, for tests to hold them to one answer: byte by byte, and 32 bytes at a time
// where the processor has AVX2 (chosen at start-up).
using Utf8Check = bool (*)(std::string_view bytes);
std::vector<Utf8Check> utf8CheckPaths();

// Appends one Unicode scalar value (below 0x110000, not a surrogate) encoded as UTF-8.
void appendUtf8(std::string& out, char32_t codePoint);

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);
std::string utf16ToUtf8(std::wstring_view text);  // for wchar_t of 16 bits (Windows)
// UTF-8 to UTF-16; invalid input is first made valid as lossyUtf8 does.
std::u16string utf8ToUtf16(std::string_view text);
std::wstring utf8ToWide(std::string_view text);  // for wchar_t of 16 bits (Windows)

// Full Unicode case mapping, code point by code point (a code point may map to several, as "İ" to "i̇";
// no context rules such as the Greek final sigma). Invalid UTF-8 is replaced first.
std::string toLowerUnicode(std::string_view text);
std::string toUpperUnicode(std::string_view text);
// The text with its first character upper-cased and the rest unchanged.
std::string upperFirst(std::string_view text);

// The text form of a path as the user sees it (invalid characters replaced), and back.
std::string pathToUtf8(const std::filesystem::path& path);
std::filesystem::path pathFromUtf8(std::string_view text);

}  // namespace meterly
