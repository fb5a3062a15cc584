#include "refresh.hpp"

#include <algorithm>
#include <future>
#include <limits>
#include <utility>

#include "app_state.hpp"
#include "logs/ledger.hpp"
#include "platform/diagnostic_log.hpp"
#include "notifications.hpp"
#include "tray_summary.hpp"

namespace meterly::shell {
namespace {

// Each service's outcome goes to the diagnostic log: its status and the message the user sees, nothing of
// what the service sent.
void recordOutcomes(const std::vector<Snapshot>& list) {
  for (const auto& s : list) {
    std::string line = "atualização " + std::string(s.id) + ": " + std::string(toString(s.status));
    if (s.message) line += " · " + *s.message;
    platform::diagnostic(line);
  }
}

// Runs the notification decision over the list a refresh just stored and posts what it announces. The
// setting is read as it is now, so a switch turned off while the services were answering is respected.
void announceLimits(AppState& app, const std::vector<Snapshot>& list) {
  const bool enabled = app.settingsCopy().notify;
  std::vector<Notification> notifications;
  {
    const auto memory = app.notifications.lock();
    NotificationDecision decision = decideNotifications(*memory, list, enabled, app.runtime().clock().utcNow());
    *memory = std::move(decision.memory);
    notifications = std::move(decision.notifications);
  }
  for (auto& notice : notifications) {
    app.host.runOnUiThread([n = std::move(notice)](UiHost& ui) { ui.notify(n.title, n.body); });
  }
}

// A log read that ended after its adapter stopped waiting, but before this list is stored, told the logs-read
// hook while the stored list was the previous one: its totals are taken here, under the snapshots' lock, so
// that neither the hook nor the store step can miss them.
void takeNewestTokens(Runtime& runtime, Snapshot& s) {
  if (!s.readingLogs && !s.tokens) return;  // the adapter counted no tokens for this service
  const ProviderLedger* ledger = runtime.ledgerFor(s.id);
  if (!ledger) return;
  if (auto latest = ledger->latestTokens()) {
    s.tokens = std::move(latest);
    s.readingLogs = false;
  }
}

}  // namespace

void sortByFavourites(std::vector<Snapshot>& list, const std::vector<std::string>& favourites) {
  const auto key = [&](const Snapshot& s) {
    const auto it = std::find(favourites.begin(), favourites.end(), s.id);
    return it == favourites.end() ? std::numeric_limits<std::size_t>::max()
                                 : static_cast<std::size_t>(it - favourites.begin());
  };
  std::stable_sort(list.begin(), list.end(), [&](const Snapshot& a, const Snapshot& b) { return key(a) < key(b); });
}

Snapshot mergeStale(Snapshot fresh, const std::vector<Snapshot>& stored) {
  if (fresh.status != SnapshotStatus::Error) return fresh;
  const auto previous = std::find_if(stored.begin(), stored.end(), [&](const Snapshot& s) { return s.id == fresh.id; });
  if (previous == stored.end() || previous->windows.empty() || !fresh.windows.empty()) return fresh;
  fresh.windows = previous->windows;
  if (!fresh.plan) fresh.plan = previous->plan;
  if (!fresh.tokens) fresh.tokens = previous->tokens;
  if (!fresh.activity) fresh.activity = previous->activity;
  fresh.updatedAt = previous->updatedAt;
  fresh.status = SnapshotStatus::Stale;
  return fresh;
}

std::vector<Snapshot> runRefresh(AppState& app) {
  std::lock_guard gate(app.refreshGate);
  if (const auto last = app.lastRefresh.copy(); last && app.runtime().clock().monotonicNow() - *last < kDebounce) {
    return app.snapshotsCopy();
  }

  // Whatever ends the fetch, the tray stops its animation and the page hears that the refresh is over.
  struct BusyScope {
    AppState& app;
    bool busy = true;
    void end() {
      if (!std::exchange(busy, false)) return;
      app.refreshing.store(false);
      app.sendEvent("refresh-state", false);
    }
    ~BusyScope() {
      runOnePass([this] { end(); });
    }
  } busy{app};
  if (!app.refreshing.exchange(true)) {
    app.tasks.spawn([&app](std::stop_token stop) { trayBusyAnimation(app, stop); });
  }
  app.sendEvent("refresh-state", true);

  Settings settings;
  std::uint64_t generation = 0;
  {
    const auto record = app.settings.lock();
    settings = record->settings;
    generation = record->servicesGeneration;
  }

  std::vector<DispatchedService> services = dispatchServices(settings, app.runtime(), app.deps.dispatch);

  // The login each service's limits were read from (the first folder its adapter used), for the history.
  std::vector<std::string> accounts;
  for (const auto& service : services) {
    accounts.push_back(service.sources && !service.sources->empty() ? service.sources->front().display : std::string());
  }
  // Activity of every service at once, each bounded by the tracker's wait, over the folders its adapter
  // used (a service that did not answer in time has none: its share may be the one that hangs).
  std::vector<std::future<std::optional<ActivitySummary>>> activity;
  activity.reserve(services.size());
  for (auto& service : services) {
    if (!service.sources) {
      activity.emplace_back();
      continue;
    }
    activity.push_back(std::async(std::launch::async, [&app, id = std::string(service.snapshot.id),
                                                       sources = std::move(*service.sources)] {
      return app.runtime().activity().activityFor(id, sources, app.deps.activityWait);
    }));
  }
  std::vector<Snapshot> fresh;
  fresh.reserve(services.size());
  for (std::size_t i = 0; i < services.size(); ++i) {
    fresh.push_back(std::move(services[i].snapshot));
    if (!activity[i].valid()) continue;
    try {
      fresh.back().activity = activity[i].get();
    } catch (...) {
      fresh.back().activity.reset();
    }
  }

  // Each window's fill at every successful fetch goes to the history (a failure there changes nothing here).
  if (history::Store* history = app.runtime().history()) {
    const UtcTime now = app.runtime().clock().utcNow();
    for (std::size_t i = 0; i < fresh.size(); ++i) {
      if (fresh[i].status != SnapshotStatus::Ok || fresh[i].windows.empty()) continue;
      try {
        history->recordLimits(fresh[i].id, accounts[i], fresh[i].windows, now);
      } catch (const std::exception&) {
      }
    }
  }

  sortByFavourites(fresh, settings.favourites);

  runOnePass([&] { busy.end(); });  // a failed post of the event does not lose the list

  std::vector<Snapshot> merged;
  {
    const auto stored = app.snapshots.lock();
    merged.reserve(fresh.size());
    for (auto& s : fresh) {
      merged.push_back(mergeStale(std::move(s), *stored));
      takeNewestTokens(app.runtime(), merged.back());
    }
    *stored = merged;
  }

  const bool current = app.settings.lock()->servicesGeneration == generation;
  if (current) app.lastRefresh.set(app.runtime().clock().monotonicNow());

  recordOutcomes(merged);
  updateTray(app, merged);
  app.sendSnapshots(merged);
  announceLimits(app, merged);
  app.tasks.spawn([&app](std::stop_token stop) { activityFollowUp(app, stop); });
  return merged;
}

bool activityFollowUpRound(AppState& app) {
  std::vector<Snapshot> changed;
  {
    const auto stored = app.snapshots.lock();
    bool missing = false;
    bool filled = false;
    for (auto& s : *stored) {
      if (s.activity) continue;
      missing = true;
      if (auto result = app.runtime().activity().result(s.id)) {
        s.activity = std::move(result);
        filled = true;
      }
    }
    if (!missing) return false;
    if (filled) changed = *stored;
  }
  if (!changed.empty()) app.sendSnapshots(changed);
  return true;
}

void activityFollowUp(AppState& app, std::stop_token stop) {
  for (int round = 0; round < kFollowUpRounds; ++round) {
    if (!app.deps.sleep(kFollowUpEvery, stop)) return;
    if (!activityFollowUpRound(app)) return;
  }
}

void refreshLoop(AppState& app, std::stop_token stop) {
  while (!stop.stop_requested()) {
    runOnePass([&] { runRefresh(app); });
    if (!app.deps.sleep(kRefreshEvery, stop)) return;
  }
}

void startRefresh(AppState& app) {
  app.tasks.spawn([&app](std::stop_token) { runRefresh(app); });
}

void takeLatestTokens(AppState& app) {
  std::vector<Snapshot> changed;
  {
    const auto stored = app.snapshots.lock();
    bool any = false;
    for (auto& s : *stored) {
      const ProviderLedger* ledger = app.runtime().ledgerFor(s.id);
      if (!ledger) continue;
      auto latest = ledger->latestTokens();
      if (!latest || (s.tokens && *s.tokens == *latest)) continue;
      s.tokens = std::move(latest);
      s.readingLogs = false;
      any = true;
    }
    if (any) changed = *stored;
  }
  if (!changed.empty()) app.sendSnapshots(changed);
}

}  // namespace meterly::shell
