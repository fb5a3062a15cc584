#pragma once
// The one record every command and background task of the shell shares.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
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
#include "runtime/runtime.hpp"
#include "settings/os_integration.hpp"
#include "settings/settings.hpp"
#include "util/guarded.hpp"
#include "util/version.hpp"
#include "notification_memory.hpp"
#include "tasks.hpp"

namespace meterly::shell {

struct UpdateInfo {
  std::string version;
  std::optional<std::string> notes;
  bool operator==(const UpdateInfo&) const = default;
};

// What the shell works with; tests hand in stand-ins for the clock (through the runtime), the sleep and the
// adapters.
struct ShellDeps {
  std::shared_ptr<Runtime> runtime;
  SleepFn sleep;
  DispatchOptions dispatch;
  std::chrono::milliseconds activityWait = std::chrono::seconds(4);
  SettingsStore& store;
  OsIntegration& integration;
  // The updater; without one the update commands say so and the update loop does nothing.
  std::shared_ptr<class UpdateService> updates = nullptr;
};

using MonotonicTime = std::chrono::steady_clock::time_point;

// The settings in force, with a count of the saves that changed the services: a refresh that fetched with
// older services leaves `lastRefresh` alone, so the refresh queued by such a save is not debounced away.
struct SettingsRecord {
  Settings settings;
  std::uint64_t servicesGeneration = 0;
};

struct PopoverTimes {
  std::optional<MonotonicTime> hiddenAt;
  std::optional<MonotonicTime> shownAt;
};

class AppState {
 public:
  AppState(Host& host, ShellDeps deps, Settings settings);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;
  ~AppState();

  Host& host;
  ShellDeps deps;
  Runtime& runtime() const { return *deps.runtime; }

  // Each member is reachable only through its own short lock, never held across a wait and never together
  // with another.
  Guarded<SettingsRecord> settings;
  Guarded<std::vector<Snapshot>> snapshots;
  Guarded<std::optional<MonotonicTime>> lastRefresh;
  Guarded<PopoverTimes> popover;
  Guarded<std::optional<ScreenRect>> trayRect;
  Guarded<std::optional<UpdateInfo>> availableUpdate;
  Guarded<unsigned> alertLevel{0u};
  // What each fetching refresh's notification decision remembered of every window.
  Guarded<NotificationMemory> notifications;

  // Saves waiting to be applied, in the order they were received; one task applies them one at a time, so
  // the last save received is the one the file and the record keep.
  struct PendingSaves {
    std::deque<std::function<void()>> queue;
    bool draining = false;
  };
  Guarded<PendingSaves> pendingSaves;

  // The refresh gate: the only lock held across waits (a whole refresh).
  std::mutex refreshGate;
  // Changed only by atomic exchange.
  std::atomic<bool> refreshing{false};

  // Copies taken under their locks.
  Settings settingsCopy() const { return settings.lock()->settings; }
  std::vector<Snapshot> snapshotsCopy() const { return snapshots.copy(); }
  unsigned alertLevelNow() const { return alertLevel.copy(); }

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
inline constexpr std::string_view kAppVersion = kVersion;

}  // namespace meterly::shell
