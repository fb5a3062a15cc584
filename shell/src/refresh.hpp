#pragma once
// The refresh engine: one refresh at a time behind the refresh gate, a two-second debounce, the favourites
// order, and the stale rule that keeps a failing service's last good limits.
#include <chrono>
#include <stop_token>
#include <string>
#include <vector>

#include "model/snapshot.hpp"

namespace meterly::shell {

class AppState;

inline constexpr std::chrono::seconds kDebounce{2};
inline constexpr std::chrono::seconds kRefreshEvery{300};
inline constexpr std::chrono::seconds kFollowUpEvery{10};
inline constexpr int kFollowUpRounds = 12;

// Fetches every enabled service unless a refresh completed less than two seconds ago, stores and announces
// the result, and returns the list current when it finishes. Never fails as a whole.
std::vector<Snapshot> runRefresh(AppState& app);

// Stable order by position in `favourites`; others after every favourite, in their order.
void sortByFavourites(std::vector<Snapshot>& list, const std::vector<std::string>& favourites);

// The stale rule: a new error snapshot of a service that had windows, and has none now, keeps the old
// windows (and plan, tokens, activity when it has none) with status stale and the old update time.
Snapshot mergeStale(Snapshot fresh, const std::vector<Snapshot>& stored);

// One round of the activity follow-up: fills missing activity from the tracker's results and announces the
// list when something was filled. False when no snapshot lacks activity (the follow-up ends).
bool activityFollowUpRound(AppState& app);
void activityFollowUp(AppState& app, std::stop_token stop);

// The loop of the whole process life: a refresh at once, then one 300 s after each ends.
void refreshLoop(AppState& app, std::stop_token stop);

// Starts a refresh as a background task.
void startRefresh(AppState& app);

// Installed as the ledger's logs-read hook: takes the newest token summaries of Claude and Codex into the
// stored snapshots and announces the list when one changed.
void takeLatestTokens(AppState& app);

}  // namespace meterly::shell
