#pragma once
// The five services Meterly watches, with what it takes to find their tools' logins.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace meterly {

// A service id: "claude", "codex", "antigravity", "grok" or "kimi".
using ProviderId = std::string_view;

struct ProviderSpec {
  std::string_view id;
  std::string_view name;         // display name
  std::string_view homeDir;      // folder inside a user's home where the tool keeps its state
  std::string_view envOverride;  // environment variable naming the state folder directly
  std::string_view loginMarker;  // file or folder whose presence means the tool is signed in
  std::string_view installHint;  // shown next to a service without a login
};

class ProviderRegistry {
 public:
  // The five rows, always in this order: claude, codex, antigravity, grok, kimi.
  static std::span<const ProviderSpec> all();
  // The row whose id equals `id` byte for byte.
  static const ProviderSpec* find(std::string_view id);
};

// A colour as packed 24-bit RGB with red in the lowest byte (0x00BBGGRR).
using Rgb = std::uint32_t;
constexpr Rgb rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return static_cast<Rgb>(r) | (static_cast<Rgb>(g) << 8) | (static_cast<Rgb>(b) << 16);
}

// The service's accent colour, or `fallback` for a service without one (grok) or an unknown id.
Rgb accentColour(std::string_view id, Rgb fallback);

// The PNG bytes of a service's logo or, under the key "mark", of the application's mark.
std::optional<std::span<const unsigned char>> logoPng(std::string_view key);

}  // namespace meterly
