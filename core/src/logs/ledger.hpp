#pragma once
// The token ledger: Claude Code's and Codex's JSON Lines session logs, read incrementally, de-duplicated and
// summed into a TokenSummary per provider.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/local_time.hpp"
#include "model/snapshot.hpp"
#include "platform/bulk_memory.hpp"
#include "discovery/sources.hpp"
#include "logs/activity.hpp"
#include "logs/ledger_store.hpp"
#include "logs/line_reader.hpp"
#include "logs/log_folders.hpp"
#include "platform/system.hpp"
#include "util/guarded.hpp"

namespace meterly {

// The one copy of each model name a ledger has seen; events point at these copies, which never move and
// live as long as the table. Used by one thread at a time (a ledger interns only under its read lock).
class ModelNames {
 public:
  const std::string* intern(std::string_view name);

 private:
  std::set<std::string, std::less<>> names_;
  // A log uses a handful of models: the last few found skip the lookup.
  const std::string* recent_[8] = {};
  unsigned next_ = 0;
};

// What the line handlers share across the lines of one read.
struct LineContext {
  LocalTimeConverter& localTime;
  ModelNames& models;
};

// A de-duplication key as the list that owns it keeps it: its text and the text's hash, which the merge of
// all files' lists uses again.
struct EventKey {
  std::string_view text;
  std::uint64_t hash = 0;
};

// One counted model request.
struct UsageEvent {
  const std::string* model = nullptr;  // normalized name, owned by the ledger's ModelNames
  const EventKey* key = nullptr;       // de-duplication key (Claude only), owned by the event's list
  std::int64_t slot = 0;               // five-minute slot of the local time
  std::uint64_t inputTokens = 0;
  std::uint64_t outputTokens = 0;
  std::uint64_t cacheReadTokens = 0;
  std::uint64_t cacheWriteTokens = 0;
  double costUsd = 0;
  double cacheSavedUsd = 0;
  DayNumber date = 0;  // local calendar date
  bool priced = false;
};

// Events in order, with an index from key to position: a repeated key replaces the earlier event only when
// it reports strictly more output tokens, and is dropped otherwise. The list owns the key texts: they are
// packed into blocks that never move (a list that is moved keeps them where they are), and the index is an
// open-addressing table of positions, so a key costs no allocation of its own.
class EventList {
 public:
  EventList() = default;
  EventList(const EventList&) = delete;
  EventList& operator=(const EventList&) = delete;
  EventList(EventList&&) = default;
  EventList& operator=(EventList&&) = default;

  void push(UsageEvent event, std::optional<std::string_view> key = std::nullopt);
  std::span<const UsageEvent> events() const { return events_; }
  std::size_t size() const { return events_.size(); }
  std::size_t keyedCount() const { return keyed_; }  // the events with a key
  void reserve(std::size_t n) { events_.reserve(n); }
  // Gives back the room the list grew into beyond its events.
  void shrinkToFit() { events_.shrink_to_fit(); }

 private:
  const EventKey* keep(std::string_view text, std::uint64_t hash);
  void growIndex();

  // The lists of a ledger hold its months of logs: their memory comes in large blocks (see bulk_memory.hpp).
  std::vector<UsageEvent, bulk::Allocator<UsageEvent>> events_;
  std::deque<EventKey, bulk::Allocator<EventKey>> keys_;         // element addresses never change
  std::vector<std::unique_ptr<char[], bulk::Free>> keyBlocks_;  // the key texts
  std::size_t blockSize_ = 0, blockUsed_ = 0;                   // of the last block
  // Position + 1 of a keyed event, or 0; the size is a power of two.
  std::vector<std::uint32_t, bulk::Allocator<std::uint32_t>> index_;
  std::size_t keyed_ = 0;  // keyed events in the index
};

// What has been read of one log file.
struct LogFileState {
  std::uint64_t consumed = 0;  // bytes read; always just after a line feed (or 0)
  EventList events;
  std::string model;                     // Codex: model of the last turn_context line
  std::optional<std::uint64_t> lastTotal;  // Codex: cumulative total of the last token_count line
  std::uint64_t seenInRead = 0;            // the last read that found the file
  std::string project;                     // the working folder the lines name, when they do
  // With a store: the file's size and time when last read, the login folder it was found under, and how
  // many events without a key it has given (their keys count them).
  std::uint64_t size = 0;
  std::int64_t mtimeSeconds = -1;
  std::int32_t mtimeNanos = 0;
  std::uint64_t fileId = 0;
  std::string account;
  std::uint64_t unkeyed = 0;
  // For the activity minutes, gathered in the same pass: the slots of the consumed lines. Kept only for a
  // file that was within the activity window when first read; an older one that comes back to life is
  // left to the activity scan.
  FileSlotRecord activity;
  bool activityKept = false;
};

enum class LedgerKind : std::uint8_t { Claude, Codex };

// Line handlers: turn one decoded log line into at most one event on the file's list.
void handleClaudeLine(LogFileState& state, std::string_view line, LineContext& context);
void handleCodexLine(LogFileState& state, std::string_view line, LineContext& context);

// Pushes every event of every list, in order, with the same rule as EventList::push, without copying them:
// the result points into the lists.
std::vector<const UsageEvent*> mergeEvents(const std::vector<const EventList*>& lists);

// Totals, daily entries and models of the merged events, for the local day `today`.
TokenSummary summarizeTokens(const std::vector<const UsageEvent*>& events, DayNumber today,
                             const std::vector<std::string>& sourceLabels);
TokenSummary summarizeTokens(const std::vector<UsageEvent>& events, DayNumber today,
                             const std::vector<std::string>& sourceLabels);

// The same summary from the sums a store keeps per day and model.
TokenSummary summarizeStoredUsage(const StoredRecentUsage& usage, DayNumber today,
                                  const std::vector<std::string>& sourceLabels);

// Counters of the read in progress, for progress display and benchmarks.
struct LedgerProgress {
  std::atomic<std::uint64_t> filesSeen{0};
  std::atomic<std::uint64_t> filesRead{0};
  std::atomic<std::uint64_t> bytesRead{0};
};

// Called without arguments after every background read of a ledger has published and cleared its flag. One
// hook serves every ledger of a runtime; setting or clearing it is safe while reads run.
class LogsReadHook {
 public:
  void set(std::function<void()> hook);
  void clear() { set({}); }
  void call() const;

 private:
  mutable std::mutex mutex_;
  std::function<void()> hook_;
};

// The reads of one provider's logs. Background reads keep the ledger alive while they run, so a ledger that
// starts them must be owned by a shared pointer.
class ProviderLedger : public std::enable_shared_from_this<ProviderLedger> {
 public:
  // With an activity tracker, every file read also hands the tracker its activity slots, so that its scan
  // does not read the file a second time.
  explicit ProviderLedger(LedgerKind kind, std::shared_ptr<const platform::Clock> clock = platform::sharedSystemClock(),
                          std::shared_ptr<const LogsReadHook> hook = nullptr,
                          std::shared_ptr<ActivityTracker> activity = nullptr);
  ProviderLedger(const ProviderLedger&) = delete;
  ProviderLedger& operator=(const ProviderLedger&) = delete;

  // The longest line kept in memory: a longer one is no usage report (those are small) and counts as
  // nothing; the reader passes over it to the next line feed.
  static constexpr std::size_t kDefaultMaxLineBytes = LineReader::kDefaultMaxLineBytes;
  void setMaxLineBytes(std::size_t bytes) { reader_.setMaxLineBytes(bytes); }

  LedgerKind kind() const { return kind_; }
  std::string_view providerId() const { return kind_ == LedgerKind::Claude ? "claude" : "codex"; }
  std::string_view logSubfolder() const { return meterly::logSubfolder(providerId()); }

  // Starts a read on a worker thread unless one is running; the handle completes when it has published.
  std::optional<std::shared_future<void>> startLogRead(std::vector<Source> sources);
  // The last published summary, or nothing before the first read completes.
  std::optional<TokenSummary> latestTokens() const;
  // True while the first read has not published yet and a read is running.
  bool firstReadPending() const;
  // True while any read is running.
  bool readInProgress() const { return reading_.load(); }

  // One read on the calling thread: walk, read what was appended, merge and publish. Does not touch the
  // reading flag or call the hook (startLogRead does both).
  TokenSummary readNow(const std::vector<Source>& sources);

  LedgerProgress& progress() { return progress_; }
  // Events kept after the last merge.
  std::size_t mergedEventCount() const;
  // Called with each file a read's walk lists, before the ledger looks at it (set before reads start). What it
  // throws ends that read, as any failure inside one does.
  void setFileListed(std::function<void(const std::filesystem::path&)> listed) { fileListed_ = std::move(listed); }

  // Keeps what the reads count in `store` (set before reads start): a read then takes up each file where the
  // store says the last one stopped, reads only what changed since, and sums the recent days from the store,
  // so that days whose files are gone still count. A store that fails for good leaves the ledger counting
  // in memory, from the logs alone.
  void setStore(std::shared_ptr<LedgerStore> store) { store_ = std::move(store); }

 private:
  void readFile(const std::filesystem::path& path, const platform::FileInfo& info, LogFileState& state,
                LineContext& context);
  // A read that keeps its counts in the store; nothing when the store cannot be used (the caller then reads
  // in memory).
  std::optional<TokenSummary> readWithStore(const std::vector<Source>& sources, std::int64_t nowSeconds,
                                            DayNumber today, LineContext& context);

  const LedgerKind kind_;
  const std::shared_ptr<const platform::Clock> clock_;
  const std::shared_ptr<const LogsReadHook> hook_;
  const std::shared_ptr<ActivityTracker> activity_;

  std::mutex cacheMutex_;  // held for the whole of a read
  std::unordered_map<std::filesystem::path::string_type, LogFileState> files_;  // by full path
  std::uint64_t readCount_ = 0;
  // Points into the event lists of files_. A read marks it invalid before it frees, replaces or grows any
  // list, and makes it again after its walk: after a read that failed half-way it is never read before it
  // is made again.
  std::vector<const UsageEvent*> merged_;
  bool mergedValid_ = false;
  std::function<void(const std::filesystem::path&)> fileListed_;
  std::shared_ptr<LedgerStore> store_;
  bool storeLoaded_ = false;  // files_ holds what the store had, and what this process read since
  std::array<std::int64_t, 4> zoneSignature_{};  // of the zone the dates in files_ were worked out in
  // The summary is a pure function of the merged events, the day and the labels: kept while none changes.
  std::optional<TokenSummary> summaryCache_;
  DayNumber summaryDay_ = 0;
  std::vector<std::string> summaryLabels_;
  LineReader reader_;
  std::int64_t activityCutoff_ = 0;  // of the read in progress
  ModelNames models_;

  Guarded<std::optional<TokenSummary>> published_;
  std::atomic<bool> reading_{false};

  LedgerProgress progress_;
};

// The refresh step of the Claude and Codex adapters: start a read, wait for it at most `wait`, then take the
// latest summary and whether it is still being read.
struct LedgerTokens {
  std::optional<TokenSummary> tokens;
  bool readingLogs = false;
};
LedgerTokens collectTokens(ProviderLedger& ledger, const std::vector<Source>& sources,
                           std::chrono::milliseconds wait = std::chrono::seconds(5));
// The second half of it, for adapters that do other work between starting the read and waiting: waits for
// `handle` (when a read was started) at most `wait` from now.
LedgerTokens awaitTokens(ProviderLedger& ledger, const std::optional<std::shared_future<void>>& handle,
                         std::chrono::milliseconds wait = std::chrono::seconds(5));

}  // namespace meterly
