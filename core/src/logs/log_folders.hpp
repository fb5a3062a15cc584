#pragma once
// Where each service's tool writes its session logs, inside each of its login folders: the one table the
// token ledger and the activity scan both read.
#include <string_view>

namespace meterly {

struct LogFolder {
  std::string_view providerId;
  std::string_view subfolder;
};

inline constexpr LogFolder kLogFolders[] = {
    {"claude", "projects"},
    {"codex", "sessions"},
    {"antigravity", "antigravity-cli"},
    {"grok", "sessions"},
    {"kimi", "sessions"},
};

// The log folder of a service; empty for an id without logs.
constexpr std::string_view logSubfolder(std::string_view providerId) {
  for (const auto& row : kLogFolders) {
    if (row.providerId == providerId) return row.subfolder;
  }
  return {};
}

}  // namespace meterly
