#pragma once
// Small pieces the adapters share.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace meterly {

// The whole text of a login or configuration file; nothing when it is not a regular file or cannot be read.
std::optional<std::string> readLoginFile(const std::filesystem::path& path);

// "chatgpt.com" from "https://chatgpt.com:443/x": the host name of an origin, as the messages name it.
std::string originHost(std::string_view origin);

}  // namespace meterly
