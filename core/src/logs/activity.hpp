#pragma once
// Minutes of activity: every five-minute slot in which a tool wrote a log line counts five minutes. Reads raw
// time stamps from the logs of all five tools, without parsing JSON.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/snapshot.hpp"
#include "discovery/sources.hpp"
#include "logs/ledger_store.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"

namespace meterly {

// The first usable time stamp of a log line under "timestamp", "time" or "created_at" (in that order):
// seconds since the epoch, or nothing.
std::optional<std::int64_t> timestampFromLine(std::string_view line);

// Only files modified in this many seconds before a scan count for activity.
inline constexpr std::int64_t kActivityWindowSeconds = 8LL * 24 * 3600;

// The five-minute slots (UTC) of a file's lines, built line by line: every line with a time stamp gives its
// slot, and a file with any byte that is not valid UTF-8 gives none. A reader that goes on from where an
// earlier one stopped keeps adding to the same record.
struct FileSlotRecord {
  std::vector<std::int64_t> slots;  // ascending and distinct after sortSlots()
  bool validUtf8 = true;

  // One line, with or without its line feed.
  void addLine(std::string_view line);
  void sortSlots();
  // The slots of the file, or none when it is not valid UTF-8.
  std::vector<std::int64_t> result() const { return validUtf8 ? slots : std::vector<std::int64_t>{}; }
};

// Scans run on worker threads that keep the tracker alive while they run, so a tracker that starts them
// (activityFor) must be owned by a shared pointer.
class ActivityTracker : public std::enable_shared_from_this<ActivityTracker> {
 public:
  explicit ActivityTracker(std::shared_ptr<const platform::Clock> clock = platform::sharedSystemClock());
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

  // The slots of a whole file as another reader found it when the file had `info`'s size and time (the
  // token ledger reads Claude's and Codex's logs anyway): a scan that meets the file unchanged takes them
  // instead of reading it again.
  void rememberFile(const std::filesystem::path& path, const platform::FileInfo& info,
                    std::vector<std::int64_t> slots);

  // The files a read of the token ledger just found under a provider's log folders (`roots`, one per
  // source, in order; `files` holds each root's, in walk order), with their size and time as the walk met
  // them. The next scan of that provider takes them instead of listing the same folders again, when it
  // starts within kWalkReuse of this call and walks the same roots; either way the walk is used once.
  struct WalkedFile {
    std::filesystem::path path;
    platform::FileInfo info;
  };
  void rememberWalk(std::string_view providerId, std::vector<std::filesystem::path> roots,
                    std::vector<std::vector<WalkedFile>> files);
  static constexpr std::chrono::seconds kWalkReuse{2};

  // The token ledger of a provider tells when one of its reads starts and ends. A scan of that provider that
  // starts while such a read runs waits for it, at most `ledgerWait` (then it reads what is still missing
  // itself), so that the app's first refresh reads each file once. See setLedgerWait.
  void ledgerReadStarted(std::string_view providerId);
  void ledgerReadEnded(std::string_view providerId);
  void setLedgerWait(std::chrono::milliseconds wait);

  // Keeps the slots of the files read, and the minutes per day, in `store` (set before scans start): a scan
  // after a restart then reads only the files that changed. A store that fails leaves the scans as they were.
  void setStore(std::shared_ptr<ActivityStore> store) { store_ = std::move(store); }

 private:
  struct FileSlots {
    std::int64_t mtimeSeconds = 0;
    std::int32_t mtimeNanos = 0;
    std::uint64_t size = 0;
    std::vector<std::int64_t> slots;  // ascending, distinct
    bool stored = false;              // the store has these slots
  };

  const std::shared_ptr<const platform::Clock> clock_;
  std::mutex filesMutex_;
  std::unordered_map<std::filesystem::path::string_type, FileSlots> files_;  // by full path
  mutable std::mutex resultsMutex_;
  std::map<std::string, ActivitySummary, std::less<>> results_;
  struct RememberedWalk {
    std::vector<std::filesystem::path> roots;
    std::vector<std::vector<WalkedFile>> files;
    std::chrono::steady_clock::time_point at;
  };
  std::mutex walksMutex_;
  std::map<std::string, RememberedWalk, std::less<>> walks_;  // by provider
  std::mutex inFlightMutex_;
  std::set<std::string, std::less<>> inFlight_;
  // Ledger reads running, by provider, and how long a scan waits for them.
  std::mutex ledgerMutex_;
  std::condition_variable ledgerDone_;
  std::map<std::string, int, std::less<>> ledgerReads_;
  std::chrono::milliseconds ledgerWait_{std::chrono::seconds(3)};
  std::shared_ptr<ActivityStore> store_;
  std::set<std::string, std::less<>> loadedFromStore_;  // providers whose stored slots are in files_ (filesMutex_)
  std::map<std::string, std::vector<DailyMinutes>, std::less<>> minutesStored_;  // the last days written (filesMutex_)
};

}  // namespace meterly
