#pragma once
// The one record every command and background task of the shell shares. Each member has its own short lock,
// never held across a wait and never together with another; the refresh gate is the only lock held across
// waits, and `refreshing` is changed only by atomic exchange.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "logs/activity.hpp"
#include "host/host.hpp"
#include "model/snapshot.hpp"
#include "net/http.hpp"
#include "platform/system.hpp"
#include "providers/dispatch.hpp"
#include "settings/os_integration.hpp"
#include "settings/settings.hpp"
#include "tasks.hpp"

namespace meterly::shell {

struct UpdateInfo {
  std::string version;
  std::optional<std::string> notes;
  bool operator==(const UpdateInfo&) const = default;
};

// What the shell works with; tests hand in stand-ins for the clock, the sleep and the adapters.
struct ShellDeps {
  platform::System& system;
  HttpClient& http;
  const platform::Clock& clock;
  SleepFn sleep;
  DispatchOptions dispatch;
  ActivityTracker& activity;
  std::chrono::milliseconds activityWait = std::chrono::seconds(4);
  SettingsStore& store;
  OsIntegration& integration;
};

using MonotonicTime = std::chrono::steady_clock::time_point;

class AppState {
 public:
  AppState(Host& host, ShellDeps deps, Settings settings);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;
  ~AppState();

  Host& host;
  ShellDeps deps;

  mutable std::mutex settingsMutex;
  Settings settings;
  // Counts the saves that changed the services; a refresh that fetched with older services leaves
  // `lastRefresh` alone, so the refresh queued by such a save is not debounced away.
  std::uint64_t servicesGeneration = 0;

  mutable std::mutex snapshotsMutex;
  std::vector<Snapshot> snapshots;

  mutable std::mutex lastRefreshMutex;
  std::optional<MonotonicTime> lastRefresh;

  mutable std::mutex popoverMutex;
  std::optional<MonotonicTime> popoverHiddenAt;
  std::optional<MonotonicTime> popoverShownAt;

  mutable std::mutex trayRectMutex;
  std::optional<ScreenRect> trayRect;

  std::mutex refreshGate;

  mutable std::mutex updateMutex;
  std::optional<UpdateInfo> availableUpdate;

  mutable std::mutex alertMutex;
  unsigned alertLevel = 0;

  std::atomic<bool> refreshing{false};

  // Copies taken under their locks.
  Settings settingsCopy() const;
  std::vector<Snapshot> snapshotsCopy() const;
  unsigned alertLevelNow() const;

  // Sends an event to the popover from any thread (through the UI thread, in order).
  void sendEvent(const std::string& event, Json payload);
  void sendSnapshots(const std::vector<Snapshot>& list);

  // Lets hooks called from other threads (the ledger's) reach the state only while it lives: they lock the
  // mutex and find `app` null once the state is being destroyed.
  struct Liveness {
    std::mutex mutex;
    AppState* app = nullptr;
  };
  const std::shared_ptr<Liveness> liveness = std::make_shared<Liveness>();

  // Background tasks; declared last so they stop before the members they use are destroyed.
  TaskRunner tasks;
};

// The application's version, as the update status reports it.
inline constexpr std::string_view kAppVersion = "0.2.3";

}  // namespace meterly::shell
