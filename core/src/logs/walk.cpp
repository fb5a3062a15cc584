#include "logs/walk.hpp"

#include <algorithm>

namespace meterly {
namespace {

namespace fs = std::filesystem;

void walkFolder(const fs::path& folder, int depth, int maxDepth, const std::function<bool(const fs::path&)>& wanted,
                const std::function<void(const fs::path&, const platform::FileInfo&)>& visit) {
  // The system's own listing tells links (and Windows junctions) apart without a metadata read per entry;
  // links are never followed, so a link back up the tree cannot count a file twice.
  platform::listFolder(folder, [&](const fs::path& path, platform::EntryType type) {
    if (type == platform::EntryType::Directory) {
      if (depth + 1 < maxDepth) walkFolder(path, depth + 1, maxDepth, wanted, visit);
      return;
    }
    if (type != platform::EntryType::Regular || !wanted(path)) return;
    if (auto info = platform::fileInfo(path); info && info->isRegular) visit(path, *info);
  });
}

}  // namespace

void walkFiles(const fs::path& root, int maxDepth, const std::function<bool(const fs::path&)>& wanted,
               const std::function<void(const fs::path&, const platform::FileInfo&)>& visit) {
  walkFolder(root, 0, maxDepth, wanted, visit);
}

int depthBelow(const fs::path& root, const fs::path& path) {
  // The walk builds each path from its folder's, so the root's text is the start of it.
  const auto& whole = path.native();
  const auto& start = root.native();
  const auto isSeparator = [](fs::path::value_type c) { return c == '/' || c == fs::path::preferred_separator; };
  int depth = !start.empty() && isSeparator(start.back()) ? 1 : 0;
  for (std::size_t i = std::min(start.size(), whole.size()); i < whole.size(); ++i) {
    if (isSeparator(whole[i])) ++depth;
  }
  return depth;
}

bool hasJsonlExtension(const fs::path& path) {
  const auto& native = path.native();
  // The file name must have a stem before the dot.
  using Char = fs::path::value_type;
  static constexpr Char ext[] = {'.', 'j', 's', 'o', 'n', 'l'};
  if (native.size() < 7) return false;
  const std::size_t at = native.size() - 6;
  for (std::size_t i = 0; i < 6; ++i) {
    if (native[at + i] != ext[i]) return false;
  }
  const Char before = native[at - 1];
  return before != '/' && before != fs::path::preferred_separator;
}

}  // namespace meterly
