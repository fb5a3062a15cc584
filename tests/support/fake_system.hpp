#pragma once
// A System for tests: environment, folders and WSL roots are plain fields; the registry is in memory.
#include <functional>
#include <map>

#include "support/memory_registry.hpp"
#include "platform/system.hpp"

namespace meterly::platform {

class FakeSystem final : public System {
 public:
  std::map<std::string, std::string, std::less<>> environment;
  std::optional<std::filesystem::path> profile;
  std::optional<std::filesystem::path> roamingAppData;
  std::optional<std::filesystem::path> localState;
  std::optional<std::filesystem::path> executable;
  std::map<std::string, std::filesystem::path, std::less<>> wslRoots;  // distro -> folder standing in for it
  MemoryRegistry memoryRegistry;
  // Called at the start of every profileDir() call; tests use it to make a whole search fail.
  std::function<void()> onProfileDir;
  // Called whenever a distribution's share is reached; tests use it to stand for a share that hangs.
  std::function<void(std::string_view)> onWslRoot;

  std::optional<std::string> env(std::string_view name) const override {
    if (auto it = environment.find(name); it != environment.end()) return it->second;
    return std::nullopt;
  }
  std::optional<std::filesystem::path> profileDir() const override {
    if (onProfileDir) onProfileDir();
    return profile;
  }
  std::optional<std::filesystem::path> roamingAppDataDir() const override { return roamingAppData; }
  std::optional<std::filesystem::path> localStateDir() const override { return localState; }
  std::optional<std::filesystem::path> executablePath() const override { return executable; }
  Registry& registry() override { return memoryRegistry; }
  std::filesystem::path wslRoot(std::string_view distro) const override {
    if (onWslRoot) onWslRoot(distro);
    if (auto it = wslRoots.find(distro); it != wslRoots.end()) return it->second;
    return std::filesystem::path("/nonexistent-wsl-root") / std::string(distro);
  }
};

// A clock whose two times tests set and move.
class FakeClock final : public Clock {
 public:
  UtcTime utc{};
  std::chrono::steady_clock::time_point monotonic{};

  UtcTime utcNow() const override { return utc; }
  std::chrono::steady_clock::time_point monotonicNow() const override { return monotonic; }
  void advance(std::chrono::nanoseconds d) {
    utc += d;
    monotonic += d;
  }
};

}  // namespace meterly::platform
