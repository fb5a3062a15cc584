#include "discovery/sources.hpp"

#include <algorithm>
#include <future>
#include <system_error>

#include "platform/files.hpp"
#include "util/background.hpp"
#include "util/text.hpp"

namespace meterly {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWslLocalhost = "\\\\wsl.localhost\\";
constexpr std::string_view kWslDollar = "\\\\wsl$\\";

// A path whose metadata, read through links, says directory.
bool isExistingDir(const fs::path& p) {
  // With an error code, a folder that is missing or cannot be read counts as absent instead of
  // throwing.
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool pathExists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Leaves out folders that do not exist and paths already listed, so the first label given to a
// path stays. `found` remains false until markFound runs.
void addCandidate(std::vector<SourceCandidate>& list, Source source) {
  if (!isExistingDir(source.path)) return;
  for (const auto& c : list) {
    if (c.source.path == source.path) return;  // std::filesystem compares component by component
  }
  list.push_back({std::move(source), false});
}

}  // namespace

// Splits a pinned WSL share path into distribution and Linux path: "//wsl$/Ubuntu/home/ana/"
// becomes "Ubuntu" and "/home/ana", and a bare "\\wsl$\Ubuntu" gives "/". Any other path, or a
// prefix with no distribution after it, gives nullopt.
std::optional<WslTarget> wslTargetOfPinned(std::string_view value) {
  std::string text(value);
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  std::string_view rest;
  if (text.starts_with(kWslLocalhost)) {
    rest = std::string_view(text).substr(kWslLocalhost.size());
  } else if (text.starts_with(kWslDollar)) {
    rest = std::string_view(text).substr(kWslDollar.size());
  } else {
    return std::nullopt;
  }
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= rest.size()) {
    // Without a further backslash the end is the end of the text, so the last piece is taken too
    // and `start` then passes the size, which ends the loop. Doubled or trailing separators give
    // empty pieces, which are skipped.
    const std::size_t end = std::min(rest.find('\\', start), rest.size());
    if (end > start) pieces.emplace_back(rest.substr(start, end - start));
    start = end + 1;
  }
  if (pieces.empty()) return std::nullopt;
  WslTarget target{pieces.front(), ""};
  for (std::size_t i = 1; i < pieces.size(); ++i) target.dir += "/" + pieces[i];
  if (target.dir.empty()) target.dir = "/";
  return target;
}

std::vector<WslDistribution> wslDistributions(platform::System& system, std::string_view lxssKey) {
  std::vector<WslDistribution> out;
  auto lxss = system.registry().open(lxssKey, platform::RegAccess::Read);
  if (!lxss) return out;
  for (const auto& subkey : lxss->subkeys()) {
    auto key = lxss->open(subkey, platform::RegAccess::Read);
    if (!key) continue;
    auto value = key->value("DistributionName");
    if (!value) continue;
    auto name = value->asText();
    if (!name) continue;
    // Docker Desktop registers distributions of its own under this prefix; they are not searched
    // for user folders.
    if (name->starts_with("docker-desktop")) continue;
    out.push_back({*name});
  }
  return out;
}

namespace {

// The override, or the Windows profile: the folders found without WSL.
std::vector<SourceCandidate> localCandidates(platform::System& system, const ProviderSpec& spec) {
  std::vector<SourceCandidate> list;
  if (auto value = system.env(spec.envOverride)) {
    // The override replaces the search, even when it names nothing usable.
    Source s{"Custom", *value, pathFromUtf8(*value), std::nullopt};
    if (isExistingDir(s.path)) list.push_back({std::move(s), false});
  } else if (auto profile = system.profileDir()) {
    const fs::path p = *profile / std::string(spec.homeDir);
    addCandidate(list, Source{kProfileLabel, pathToUtf8(p), p, std::nullopt});
  }
  return list;
}

// The folders of one service in one WSL distribution: root's home, then every user's.
void addDistroCandidates(std::vector<SourceCandidate>& list, platform::System& system, const std::string& distro,
                         const ProviderSpec& spec) {
  const std::string home(spec.homeDir);
  const fs::path root = system.wslRoot(distro);
  const std::string label = "WSL: " + distro;
  // The text shown to the user is built on the wsl.localhost share, while files are reached
  // through what wslRoot returned; the two need not be spelled alike, and duplicates are judged by
  // the second.
  const std::string rootDisplay = std::string(kWslLocalhost) + distro;
  addCandidate(list, Source{label, rootDisplay + "\\root\\" + home, root / "root" / home, WslTarget{distro, "/root"}});
  // An entry that cannot be read is passed over; the other users' folders are still listed.
  platform::listFolder(root / "home", [&](const fs::path& userDir, platform::EntryType) {
    const std::string user = pathToUtf8(userDir.filename());
    addCandidate(list, Source{label, rootDisplay + "\\home\\" + user + "\\" + home, userDir / home,
                              WslTarget{distro, "/home/" + user}});
  });
}

// Must run after the list is complete, as candidates added later would keep found = false.
void markFound(std::vector<SourceCandidate>& list, const ProviderSpec& spec) {
  const fs::path marker(std::string(spec.loginMarker));
  for (auto& c : list) c.found = pathExists(c.source.path / marker);
}

}  // namespace

// Searches the distributions one after another on the calling thread, without the deadline that
// detectSources has, so a slow WSL share holds up the caller.
std::vector<SourceCandidate> discoverCandidates(platform::System& system, const ProviderSpec& spec) {
  std::vector<SourceCandidate> list = localCandidates(system, spec);
  if (!system.env(spec.envOverride)) {
    for (const auto& distro : wslDistributions(system)) addDistroCandidates(list, system, distro.name, spec);
  }
  markFound(list, spec);
  return list;
}

std::vector<Source> resolveSources(platform::System& system, const PinnedSources& pinned, const ProviderSpec& spec) {
  std::vector<Source> out;
  if (auto it = pinned.find(spec.id); it != pinned.end()) {
    const std::string& value = it->second;
    Source s{"Pasta escolhida", value, pathFromUtf8(value), std::nullopt};
    // A pinned folder that is gone gives an empty result and no fallback to the search. One that
    // exists is taken without asking for the login marker.
    if (!isExistingDir(s.path)) return out;
    if (auto target = wslTargetOfPinned(value)) {
      s.label = "WSL: " + target->distro;
      s.wsl = std::move(target);
    }
    out.push_back(std::move(s));
    return out;
  }
  for (auto& c : discoverCandidates(system, spec)) {
    if (c.found) out.push_back(std::move(c.source));
  }
  return out;
}

std::vector<SourceCandidateGroup> detectSources(const std::shared_ptr<platform::System>& shared,
                                                std::chrono::milliseconds bound) {
  platform::System& system = *shared;
  // Set before the registry and the local folders are read, so the time they take comes out of the
  // same bound.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  try {
    const auto specs = ProviderRegistry::all();
    // Listing a WSL share can start a stopped distribution and block for seconds, or for ever when WSL
    // hangs: each distribution is searched on a worker that owns what it uses (the system too), and the
    // search waits for it only until the deadline.
    using PerService = std::vector<std::vector<SourceCandidate>>;
    std::vector<std::future<PerService>> distros;
    for (const auto& distro : wslDistributions(system)) {
      // Started before the local search, so both run at once. The shared pointer and the copied
      // name keep alive what the worker needs if it outlasts this call.
      distros.push_back(runDetached([shared, name = distro.name, specs] {
        // One slot per service in the order of `specs`; `groups` is filled in that order too,
        // which is what lets the merge below go by index.
        PerService found(specs.size());
        for (std::size_t i = 0; i < specs.size(); ++i) {
          if (!shared->env(specs[i].envOverride)) addDistroCandidates(found[i], *shared, name, specs[i]);
          markFound(found[i], specs[i]);
        }
        return found;
      }));
    }
    std::vector<SourceCandidateGroup> groups;
    for (const auto& spec : specs) {
      std::vector<SourceCandidate> local = localCandidates(system, spec);
      markFound(local, spec);
      groups.push_back({spec.id, spec.name, spec.installHint, std::move(local)});
    }
    for (auto& distro : distros) {
      // The deadline is common to all, so several hung distributions cost no more than one. Past
      // it the wait returns at once, and a worker that has finished by then is still taken.
      if (distro.wait_until(deadline) != std::future_status::ready) continue;  // reported as holding nothing
      // An exception that comes out of get() ends in the catch below, which drops the local
      // candidates as well.
      PerService found = distro.get();
      for (std::size_t i = 0; i < groups.size(); ++i) {
        for (auto& c : found[i]) {
          const bool known = std::any_of(groups[i].candidates.begin(), groups[i].candidates.end(),
                                         [&](const SourceCandidate& k) { return k.source.path == c.source.path; });
          if (!known) groups[i].candidates.push_back(std::move(c));
        }
      }
    }
    return groups;
  } catch (...) {
    std::vector<SourceCandidateGroup> groups;
    // Every service is still listed after a failure, with its name and install hint but no
    // candidates.
    for (const auto& spec : ProviderRegistry::all()) groups.push_back({spec.id, spec.name, spec.installHint, {}});
    return groups;
  }
}

Json toJson(const std::vector<SourceCandidateGroup>& groups) {
  Json out = Json::array();
  for (const auto& g : groups) {
    Json group = Json::object();
    group["id"] = g.id;
    group["name"] = g.name;
    group["hint"] = g.hint;
    Json candidates = Json::array();
    for (const auto& c : g.candidates) {
      Json cand = Json::object();
      cand["label"] = c.source.label;
      // The display text, not the path used for reading; the WSL target is not sent either.
      cand["path"] = c.source.display;
      cand["found"] = c.found;
      candidates.push_back(std::move(cand));
    }
    group["candidates"] = std::move(candidates);
    out.push_back(std::move(group));
  }
  return out;
}

}  // namespace meterly
