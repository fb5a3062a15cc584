#pragma once
// The one record every command and background task of the shell shares.
#include <array>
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
#include "mailbox.hpp"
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

// What the tray shows next: the tooltip of the summary a refresh stored, and the busy animation's bars. A
// newer summary or frame replaces the one the UI thread has not drawn yet.
struct TrayPost {
  std::optional<std::string> tooltip;
  std::array<float, 3> bars{1, 1, 1};
};

// What the widget shows next: a frame, or no window at all.
struct WidgetPost {
  std::optional<WidgetImage> frame;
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
  // Sends the snapshot list: a newer list replaces one the UI thread has not sent yet.
  void sendSnapshots(const std::vector<Snapshot>& list);

  // Runs `work(AppState&, UiHost&)` on the UI thread while the state lives. The work holds the state's
  // liveness, not the state: once the state is being destroyed it does nothing, and the destruction waits
  // for a piece that is running.
  template <class Work>
  void postToUi(Work work) {
    host.runOnUiThread([live = liveness, work = std::move(work)](UiHost& ui) mutable {
      std::lock_guard lock(live->mutex);
      if (live->app) work(*live->app, ui);
    });
  }

  // Puts a value in a mailbox with `change(T&)` and, when no delivery is pending, posts `deliver` (which
  // takes the value on the UI thread). A post that fails drops the value, so the next one posts again.
  template <class T, class Change, class Deliver>
  void postLatest(Mailbox<T>& box, Change&& change, Deliver deliver) {
    if (!box.update(std::forward<Change>(change))) return;
    try {
      postToUi(std::move(deliver));
    } catch (...) {
      (void)box.take();
      throw;
    }
  }

  // Lets hooks and work called from other threads (the ledger's hook, work posted to the UI thread) reach
  // the state only while it lives: they lock the mutex and find `app` null once the state is being destroyed.
  // Recursive, since a host may run posted work at once, inside other posted work.
  struct Liveness {
    std::recursive_mutex mutex;
    AppState* app = nullptr;
  };
  const std::shared_ptr<Liveness> liveness = std::make_shared<Liveness>();

  // Rung, with the generation counted up, when the snapshots or the settings change: the widget task, asleep
  // until its next frame is due, reads them at once.
  WakeSignal widgetWake;
  std::atomic<std::uint64_t> dataGeneration{0};
  void dataChanged() {
    ++dataGeneration;
    widgetWake.ring();
  }

  // Latest-value mailboxes to the UI thread.
  Mailbox<TrayPost> trayMailbox;
  Mailbox<WidgetPost> widgetMailbox;
  Mailbox<Json> snapshotsMailbox;

  // Background tasks; declared last so they stop before the members they use are destroyed.
  TaskRunner tasks;
};

// The application's version, as the update status reports it.
inline constexpr std::string_view kAppVersion = kVersion;

}  // namespace meterly::shell
