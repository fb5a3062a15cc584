#pragma once
// Finding each tool's login folders: the environment override, the Windows profile and every user home in
// every WSL distribution, or a folder the user pinned in the settings.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/json_types.hpp"
#include "model/provider_registry.hpp"
#include "platform/system.hpp"

namespace meterly {

// Where a folder lies inside WSL.
struct WslTarget {
  std::string distro;  // as registered; passed to wsl.exe
  std::string dir;     // absolute Linux directory

  bool operator==(const WslTarget&) const = default;
};

// The label of the folder in the user's own profile: the system's name ("Windows" there, "Linux" here).
#ifdef _WIN32
inline constexpr const char* kProfileLabel = "Windows";
#else
inline constexpr const char* kProfileLabel = "Linux";
#endif

// One login folder a refresh uses.
struct Source {
  std::string label;             // kProfileLabel, "Custom", "Pasta escolhida" or "WSL: <distro>"
  std::string display;           // the path as Windows shows it (a drive path or a \\wsl.localhost\ path)
  std::filesystem::path path;    // the folder the file system opens (on Windows the same as `display`)
  std::optional<WslTarget> wsl;  // present when the folder lies inside a WSL distribution

  bool operator==(const Source&) const = default;
};

struct SourceCandidate {
  Source source;
  bool found = false;  // the tool's login marker exists in the folder

  bool operator==(const SourceCandidate&) const = default;
};

struct SourceCandidateGroup {
  std::string_view id;
  std::string_view name;
  std::string_view hint;
  std::vector<SourceCandidate> candidates;
};

// The provider id to pinned folder map of the settings.
using PinnedSources = std::map<std::string, std::string, std::less<>>;

inline constexpr std::string_view kLxssKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Lxss";

struct WslDistribution {
  std::string name;  // System::wslRoot(name) is what the file system opens for "\\wsl.localhost\<name>"
};

// Installed WSL distributions in registry enumeration order: subkeys of `lxssKey` that can be opened and
// whose "DistributionName" reads as a string, without Docker Desktop's ("docker-desktop" prefix, exact case).
std::vector<WslDistribution> wslDistributions(platform::System& system, std::string_view lxssKey = kLxssKey);

// The WSL distribution and Linux directory of a pinned folder written as a \\wsl.localhost\ or \\wsl$\ path
// (either slash; the prefix compared case-sensitively); nothing for any other path.
std::optional<WslTarget> wslTargetOfPinned(std::string_view value);

// Every existing login folder of one provider, each with whether the login marker is in it.
std::vector<SourceCandidate> discoverCandidates(platform::System& system, const ProviderSpec& spec);

// The login folders one refresh of one provider uses: the pinned folder, or else the discovered folders
// that hold a login.
std::vector<Source> resolveSources(platform::System& system, const PinnedSources& pinned, const ProviderSpec& spec);

// The five groups of discovered folders in registry order; when the search fails, five groups without
// candidates. Each WSL distribution is searched on a worker of its own, all within `bound`: a distribution
// whose share does not answer in time (a stopped or hung WSL) is reported as holding nothing.
std::vector<SourceCandidateGroup> detectSources(const std::shared_ptr<platform::System>& system,
                                                std::chrono::milliseconds bound = std::chrono::seconds(15));

// The JSON that detect_sources answers: [{id, name, hint, candidates: [{label, path, found}]}].
Json toJson(const std::vector<SourceCandidateGroup>& groups);

}  // namespace meterly
