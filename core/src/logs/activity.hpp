#pragma once
// Minutes of activity: every five-minute slot in which a tool wrote a log line counts five minutes. Reads raw
// time stamps from the logs of all five tools, without parsing JSON.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "model/snapshot.hpp"
#include "discovery/sources.hpp"
#include "platform/system.hpp"

namespace meterly {

// The first usable time stamp of a log line under "timestamp", "time" or "created_at" (in that order):
// seconds since the epoch, or nothing.
std::optional<std::int64_t> timestampFromLine(std::string_view line);

// Scans run on worker threads that keep the tracker alive while they run, so a tracker that starts them
// (activityFor) must be owned by a shared pointer.
class ActivityTracker : public std::enable_shared_from_this<ActivityTracker> {
 public:
  explicit ActivityTracker(const platform::Clock& clock = platform::systemClock());
  ActivityTracker(const ActivityTracker&) = delete;
  ActivityTracker& operator=(const ActivityTracker&) = delete;

  // Starts a scan on a worker thread unless one of this provider is running, waits for it at most `wait`,
  // and returns the provider's latest result (nothing before its first scan completes, or for an unknown id).
  std::optional<ActivitySummary> activityFor(std::string_view providerId, const std::vector<Source>& sources,
                                             std::chrono::milliseconds wait = std::chrono::seconds(4));
  // The provider's latest result.
  std::optional<ActivitySummary> result(std::string_view providerId) const;
  // One scan on the calling thread; stores and returns its result (nothing for an unknown id).
  std::optional<ActivitySummary> scanNow(std::string_view providerId, const std::vector<Source>& sources);

 private:
  struct FileSlots {
    std::int64_t mtimeSeconds = 0;
    std::int32_t mtimeNanos = 0;
    std::uint64_t size = 0;
    std::vector<std::int64_t> slots;  // ascending, distinct
  };

  const platform::Clock& clock_;
  std::mutex filesMutex_;
  std::map<std::filesystem::path, FileSlots> files_;
  mutable std::mutex resultsMutex_;
  std::map<std::string, ActivitySummary, std::less<>> results_;
  std::mutex inFlightMutex_;
  std::set<std::string, std::less<>> inFlight_;
};

}  // namespace meterly
