/*
 * Keeps the service and accent colour tables as compile-time constants and finds rows, colours and
 * embedded logos by id. An unknown key is an ordinary answer: a null pointer, the caller's
 * fallback or an empty optional. The logo table is the one built at run time, from the embedded
 * files.
 */
#include "model/provider_registry.hpp"

#include <map>
#include <string>

#include "util/embedded.hpp"

namespace meterly_logos {
extern const meterly::EmbeddedFile kFiles[];
extern const std::size_t kFileCount;
}  // namespace meterly_logos

namespace meterly {
namespace {

constexpr std::array<ProviderSpec, 5> kProviders{{
    {"claude", "Claude", ".claude", "CLAUDE_CONFIG_DIR", ".credentials.json",
     "Instale o Claude Code e rode `claude` uma vez para fazer login."},
    {"codex", "ChatGPT", ".codex", "CODEX_HOME", "auth.json",
     "Instale o Codex CLI e rode `codex login` com a conta do ChatGPT."},
    {"antigravity", "Antigravity", ".gemini", "GEMINI_CLI_HOME", "antigravity-cli",
     "Instale o Antigravity CLI (`agy`) e faça login uma vez."},
    {"grok", "Grok", ".grok", "GROK_HOME", "auth.json", "Instale o Grok CLI e rode `grok login`."},
    {"kimi", "Kimi", ".kimi-code", "KIMI_CODE_HOME", "credentials", "Instale o Kimi Code e rode `kimi login`."},
}};

struct Accent {
  std::string_view id;
  Rgb colour;
};
// Red sits in the lowest byte, so claude's row packs to 0x005777D9.
constexpr std::array<Accent, 4> kAccents{{
    {"claude", rgb(0xD9, 0x77, 0x57)},
    {"codex", rgb(0x10, 0xA3, 0x7F)},
    {"antigravity", rgb(0x42, 0x85, 0xF4)},
    {"kimi", rgb(0x7C, 0x6A, 0xF0)},
}};

}  // namespace

std::span<const ProviderSpec> ProviderRegistry::all() { return kProviders; }

// The pointer leads into the static table: it stays valid for the whole run and the caller must
// not free it.
const ProviderSpec* ProviderRegistry::find(std::string_view id) {
  for (const auto& spec : kProviders) {
    if (spec.id.size() == id.size() && spec.id == id) return &spec;
  }
  return nullptr;
}

Rgb accentColour(std::string_view id, Rgb fallback) {
  for (const auto& a : kAccents) {
    if (a.id == id) return a.colour;
  }
  return fallback;
}

std::optional<std::span<const unsigned char>> logoPng(std::string_view key) {
  // Built once on first use: "<key>.png" files of the logo folder, keyed by name without the extension.
  static const std::map<std::string, std::span<const unsigned char>, std::less<>> table = [] {
    std::map<std::string, std::span<const unsigned char>, std::less<>> t;
    for (std::size_t i = 0; i < meterly_logos::kFileCount; ++i) {
      std::string name = meterly_logos::kFiles[i].name;
      // "claude.png" becomes "claude"; a name that is only ".png" is kept whole, so the cut cannot
      // leave an empty key.
      if (name.size() > 4 && name.ends_with(".png")) name.resize(name.size() - 4);
      // If two files come down to the same key, emplace keeps the first.
      t.emplace(std::move(name), meterly_logos::kFiles[i].bytes);
    }
    return t;
  }();
  // The transparent std::less<> compares the string_view directly, with no temporary string.
  if (auto it = table.find(key); it != table.end()) return it->second;
  return std::nullopt;
}

}  // namespace meterly
