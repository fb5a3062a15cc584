#pragma once
#include <cstdint>
#include <filesystem>

namespace meterly::bench {

struct CorpusSize {
  std::uint64_t claudeBytes = 1'000'000'000;
  int claudeFiles = 2000;
  std::uint64_t codexBytes = 200'000'000;
};

// Writes a deterministic corpus of realistic session logs under root/.claude/projects and root/.codex/sessions,
// dated within the 30 days before `nowSeconds` (file times too).
void generateCorpus(const std::filesystem::path& root, const CorpusSize& size, std::int64_t nowSeconds);

}  // namespace meterly::bench
