#include "logs/walk.hpp"

namespace meterly {
namespace {

namespace fs = std::filesystem;

void walkFolder(const fs::path& folder, int depth, int maxDepth, const std::function<bool(const fs::path&)>& wanted,
                const std::function<void(const fs::path&, const platform::FileInfo&)>& visit) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::directory_entry& entry = *it;
    std::error_code typeError;
    // The type usually comes with the listing, without a separate metadata read.
    const fs::file_type type = entry.symlink_status(typeError).type();
    if (typeError) continue;
    if (type == fs::file_type::symlink) continue;
    if (type == fs::file_type::directory) {
      if (depth + 1 < maxDepth) walkFolder(entry.path(), depth + 1, maxDepth, wanted, visit);
      continue;
    }
    if (type != fs::file_type::regular) continue;
    if (!wanted(entry.path())) continue;
    if (auto info = platform::fileInfo(entry.path()); info && info->isRegular) visit(entry.path(), *info);
  }
}

}  // namespace

void walkFiles(const fs::path& root, int maxDepth, const std::function<bool(const fs::path&)>& wanted,
               const std::function<void(const fs::path&, const platform::FileInfo&)>& visit) {
  walkFolder(root, 0, maxDepth, wanted, visit);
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
