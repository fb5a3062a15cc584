#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace meterly::platform {

// Replaces `target` with `bytes` so that a crash or a full disk at any moment leaves either the old file
// whole or the new one: the bytes go to a temp file in the same folder, are flushed to the disk, and the
// temp file is renamed over the target. On failure the temp file is removed and the target is untouched.
// `beforeReplace`, when set, runs after the temp file is complete and before the rename (a test seam).
std::error_code writeFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                                    const std::function<void()>& beforeReplace = {});

// The operating system's text for an error (UTF-8), as shown to the user.
std::string errorText(const std::error_code& error);

}  // namespace meterly::platform
