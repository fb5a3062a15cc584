#pragma once
// Where a ledger keeps what it counted beyond the life of the process: every event it ever counted, by its
// de-duplication key, and for every log file how far it was read. The history database implements it; the
// ledger only sees this interface, so the logs stand below the history.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "util/calendar.hpp"

namespace meterly {

struct UsageEvent;

// How far one log file was read, and what the line handlers carry from one read of it to the next.
struct StoredLogFile {
  std::string path;     // the full path, as the walk lists it (UTF-8)
  std::string account;  // the login folder it was found under (its display form)
  std::uint64_t size = 0;
  std::int64_t mtimeSeconds = 0;
  std::int32_t mtimeNanos = 0;
  std::uint64_t fileId = 0;    // the inode where the system tells it, else 0
  std::uint64_t consumed = 0;  // always just after a line feed (or 0)
  std::uint64_t unkeyed = 0;   // events without a key of their own counted from the file so far
  std::string model;           // Codex: model of the last turn_context line
  std::optional<std::uint64_t> lastTotal;  // Codex: cumulative total of the last token_count line
  std::string project;                     // the working folder the lines name, when they do
};

// One event as the store keeps it: a key every copy of the same log line gives (a Claude message's ids, or
// the file's name and the event's place among those without ids), so that a file read twice, copied or
// restored counts once.
struct StoredEvent {
  std::string key;
  const UsageEvent* event = nullptr;
};

// A read's changes, applied together or not at all at each commit (a long first read commits every few
// hundred thousand events, so that its memory stays bounded; each file with its events).
class LedgerWrite {
 public:
  virtual ~LedgerWrite() = default;
  // A file's state after this read, with the events its new lines gave (a repeated key keeps the event with
  // more output tokens, as in memory).
  virtual void putFile(const StoredLogFile& file, const std::vector<StoredEvent>& events) = 0;
  // The walk no longer finds the file: its events stay counted.
  virtual void fileGone(std::string_view path) = 0;
  // Writes what was put so far in one transaction; the write may go on after it.
  virtual void commit() = 0;
  // The events put and not committed yet.
  virtual std::size_t pendingEvents() const = 0;
};

// Thrown by a store that cannot go on (a damaged, read-only or full disk): the ledger counts in memory
// from then on.
struct LedgerStoreUnavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Thrown when another process holds the database longer than the store waits: this read's changes are
// not kept, and the next read tries again.
struct LedgerStoreBusy : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What the ledger reads back for its summary: the sums of each recent day and model, and how many distinct
// five-minute slots each model was used in since a day.
struct StoredDayUsage {
  DayNumber date = 0;
  std::string model;
  std::uint64_t inputTokens = 0, outputTokens = 0, cacheReadTokens = 0, cacheWriteTokens = 0;
  double costUsd = 0, cacheSavedUsd = 0;
  bool priced = false;
};
struct StoredRecentUsage {
  std::vector<StoredDayUsage> days;  // by day, then model
  std::vector<std::pair<std::string, std::uint64_t>> modelSlots;
  bool anyPriced = false;  // any event of the service ever counted was priced
};

class LedgerStore {
 public:
  virtual ~LedgerStore() = default;
  // False once the store was turned off; the ledger then counts in memory.
  virtual bool usable() const = 0;
  // The files of a service that the walk found last time it listed them.
  virtual std::vector<StoredLogFile> loadFiles(std::string_view service) = 0;
  virtual std::unique_ptr<LedgerWrite> beginWrite(std::string_view service) = 0;
  // The sums of the days from `since`, and the models' slots of the days from `slotsSince`.
  virtual StoredRecentUsage recentUsage(std::string_view service, DayNumber since, DayNumber slotsSince) = 0;
};

// What the activity tracker keeps between runs: the five-minute slots of each file it read, under the size
// and time it read them at, so that a restart reads only what changed; and the minutes of each day.
struct StoredSlots {
  std::string path;  // UTF-8
  std::uint64_t size = 0;
  std::int64_t mtimeSeconds = 0;
  std::int32_t mtimeNanos = 0;
  std::vector<std::int64_t> slots;  // ascending, distinct
};

class ActivityStore {
 public:
  virtual ~ActivityStore() = default;
  virtual bool usable() const = 0;
  virtual std::vector<StoredSlots> loadSlots(std::string_view service) = 0;
  // The files read since the last save, and those modified before `keepSince` (out of the window) go.
  virtual void saveSlots(std::string_view service, const std::vector<StoredSlots>& files, std::int64_t keepSince) = 0;
  // The minutes of the days a scan counted (a day keeps the most it was ever given).
  virtual void recordMinutes(std::string_view service, const std::vector<std::pair<std::string, std::uint32_t>>& days) = 0;
};

}  // namespace meterly
