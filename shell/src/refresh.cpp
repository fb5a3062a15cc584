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
  return resolveSources(app.runtime().system(), settings.sources, *spec);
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

  std::vector<Snapshot> fresh = dispatchProviders(settings, app.runtime(), app.deps.dispatch);

  // Activity of every service at once, each bounded by the tracker's wait; taken in list order.
  std::vector<std::future<std::optional<ActivitySummary>>> activity;
  activity.reserve(fresh.size());
  for (const auto& s : fresh) {
    activity.push_back(std::async(std::launch::async, [&app, id = std::string(s.id),
                                                       sources = sourcesOf(app, settings, s.id)] {
      return app.runtime().activity().activityFor(id, sources, app.deps.activityWait);
    }));
  }
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    try {
      fresh[i].activity = activity[i].get();
    } catch (...) {
      fresh[i].activity.reset();
    }
  }

  sortByFavourites(fresh, settings.favourites);

  app.refreshing.exchange(false);
  app.sendEvent("refresh-state", false);

  std::vector<Snapshot> merged;
  {
    const auto stored = app.snapshots.lock();
    merged.reserve(fresh.size());
    for (auto& s : fresh) merged.push_back(mergeStale(std::move(s), *stored));
    *stored = merged;
  }

  const bool current = app.settings.lock()->servicesGeneration == generation;
  if (current) app.lastRefresh.set(app.runtime().clock().monotonicNow());

  updateTray(app, merged);
  app.sendSnapshots(merged);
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
