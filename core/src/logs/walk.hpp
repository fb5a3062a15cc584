#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>

#include "platform/files.hpp"

namespace meterly {

// Walks the files below `root` depth first, in the order the file system lists them. The root is followed if
// it is a link; links below it are not. Entries deeper than `maxDepth` (a file directly in the root is at
// depth 1) are not visited. Folders that cannot be listed are skipped. `wanted` filters file names cheaply
// before their metadata is read; `visit` gets each wanted regular file with its size and time.
void walkFiles(const std::filesystem::path& root, int maxDepth,
               const std::function<bool(const std::filesystem::path&)>& wanted,
               const std::function<void(const std::filesystem::path&, const platform::FileInfo&)>& visit);

// The depth of a path that a walk of `root` gave (a file directly in the root is at depth 1).
int depthBelow(const std::filesystem::path& root, const std::filesystem::path& path);

// ".jsonl" exactly (case-sensitive); a name that is only ".jsonl" has no extension.
bool hasJsonlExtension(const std::filesystem::path& path);

}  // namespace meterly
