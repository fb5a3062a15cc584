#include "refresh.hpp"

#include <algorithm>
#include <future>
#include <limits>

#include "app_state.hpp"
#include "logs/ledger.hpp"
#include "tray_summary.hpp"

namespace meterly::shell {
namespace {

std::vector<Source> sourcesOf(AppState& app, const Settings& settings, std::string_view id) {
  const ProviderSpec* spec = ProviderRegistry::find(id);
  if (!spec) return {};
  return resolve_sources(app.deps.system, settings.sources, *spec);
}

}  // namespace

void sortByFavourites(std::vector<Snapshot>& list, const std::vector<std::string>& favorites) {
  const auto key = [&](const Snapshot& s) {
    const auto it = std::find(favorites.begin(), favorites.end(), s.id);
    return it == favorites.end() ? std::numeric_limits<std::size_t>::max()
                                 : static_cast<std::size_t>(it - favorites.begin());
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
  {
    std::lock_guard lock(app.lastRefreshMutex);
    if (app.lastRefresh && app.deps.clock.monotonicNow() - *app.lastRefresh < kDebounce) {
      return app.snapshotsCopy();
    }
  }

  if (!app.refreshing.exchange(true)) {
    app.tasks.spawn([&app](std::stop_token stop) { trayBusyAnimation(app, stop); });
  }
  app.sendEvent("refresh-state", true);

  Settings settings;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(app.settingsMutex);
    settings = app.settings;
    generation = app.servicesGeneration;
  }

  std::vector<Snapshot> fresh =
      dispatchProviders(settings, app.deps.system, app.deps.http, app.deps.clock, app.deps.dispatch);

  // Activity of every service at once, each bounded by the tracker's wait; taken in list order.
  std::vector<std::future<std::optional<ActivitySummary>>> activity;
  activity.reserve(fresh.size());
  for (const auto& s : fresh) {
    activity.push_back(std::async(std::launch::async, [&app, id = std::string(s.id),
                                                       sources = sourcesOf(app, settings, s.id)] {
      return app.deps.activity.activityFor(id, sources, app.deps.activityWait);
    }));
  }
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    try {
      fresh[i].activity = activity[i].get();
    } catch (...) {
      fresh[i].activity.reset();
    }
  }

  sortByFavourites(fresh, settings.favorites);

  app.refreshing.exchange(false);
  app.sendEvent("refresh-state", false);

  std::vector<Snapshot> merged;
  {
    std::lock_guard lock(app.snapshotsMutex);
    merged.reserve(fresh.size());
    for (auto& s : fresh) merged.push_back(mergeStale(std::move(s), app.snapshots));
    app.snapshots = merged;
  }

  bool current = false;
  {
    std::lock_guard lock(app.settingsMutex);
    current = app.servicesGeneration == generation;
  }
  if (current) {
    std::lock_guard lock(app.lastRefreshMutex);
    app.lastRefresh = app.deps.clock.monotonicNow();
  }

  updateTray(app, merged);
  app.sendSnapshots(merged);
  app.tasks.spawn([&app](std::stop_token stop) { activityFollowUp(app, stop); });
  return merged;
}

bool activityFollowUpRound(AppState& app) {
  std::vector<Snapshot> changed;
  {
    std::lock_guard lock(app.snapshotsMutex);
    bool missing = false;
    bool filled = false;
    for (auto& s : app.snapshots) {
      if (s.activity) continue;
      missing = true;
      if (auto result = app.deps.activity.result(s.id)) {
        s.activity = std::move(result);
        filled = true;
      }
    }
    if (!missing) return false;
    if (filled) changed = app.snapshots;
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
    runRefresh(app);
    if (!app.deps.sleep(kRefreshEvery, stop)) return;
  }
}

void startRefresh(AppState& app) {
  app.tasks.spawn([&app](std::stop_token) { runRefresh(app); });
}

void takeLatestTokens(AppState& app) {
  std::vector<Snapshot> changed;
  {
    std::lock_guard lock(app.snapshotsMutex);
    bool any = false;
    for (auto& s : app.snapshots) {
      if (s.id != "claude" && s.id != "codex") continue;
      const ProviderLedger* ledger = ledgerFor(s.id);
      if (!ledger) continue;
      auto latest = ledger->latestTokens();
      if (!latest || (s.tokens && *s.tokens == *latest)) continue;
      s.tokens = std::move(latest);
      s.readingLogs = false;
      any = true;
    }
    if (any) changed = app.snapshots;
  }
  if (!changed.empty()) app.sendSnapshots(changed);
}

}  // namespace meterly::shell
