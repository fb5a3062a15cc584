#pragma once
// The token ledger: Claude Code's and Codex's JSON Lines session logs, read incrementally, de-duplicated and
// summed into a TokenSummary per provider.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/local_time.hpp"
#include "model/snapshot.hpp"
#include "discovery/sources.hpp"
#include "platform/system.hpp"

namespace meterly {

// One counted model request.
struct UsageEvent {
  const std::string* model = nullptr;  // normalized name, interned for the life of the process
  const std::string* key = nullptr;    // de-duplication key (Claude only), owned by the event's list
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

// The one interned copy of a model name; the pointer stays valid for the life of the process.
const std::string* internModel(std::string_view name);

// Events in order, with an index from key to position: a repeated key replaces the earlier event only when
// it reports strictly more output tokens, and is dropped otherwise. The list owns the key texts.
class EventList {
 public:
  EventList() = default;
  EventList(const EventList&) = delete;
  EventList& operator=(const EventList&) = delete;
  EventList(EventList&&) = default;
  EventList& operator=(EventList&&) = default;

  void push(UsageEvent event, std::optional<std::string_view> key = std::nullopt);
  const std::vector<UsageEvent>& events() const { return events_; }
  std::size_t size() const { return events_.size(); }
  void reserve(std::size_t n) { events_.reserve(n); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::vector<UsageEvent> events_;
  // Node-based: the key strings never move, so events point at them.
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> index_;
};

// What has been read of one log file.
struct LogFileState {
  std::uint64_t consumed = 0;  // bytes read; always just after a line feed (or 0)
  EventList events;
  std::string model;                     // Codex: model of the last turn_context line
  std::optional<std::uint64_t> lastTotal;  // Codex: cumulative total of the last token_count line
  std::uint64_t seenInRead = 0;            // the last read that found the file
};

enum class LedgerKind : std::uint8_t { Claude, Codex };

// Line handlers: turn one decoded log line into at most one event on the file's list.
void handleClaudeLine(LogFileState& state, std::string_view line, LocalClock& clock);
void handleCodexLine(LogFileState& state, std::string_view line, LocalClock& clock);

// Pushes every event of every list, in order, with the same rule as EventList::push, without copying them:
// the result points into the lists.
std::vector<const UsageEvent*> mergeEvents(const std::vector<const EventList*>& lists);

// Totals, daily entries and models of the merged events, for the local day `today`.
TokenSummary summarizeTokens(const std::vector<const UsageEvent*>& events, DayNumber today,
                             const std::vector<std::string>& sourceLabels);
TokenSummary summarizeTokens(const std::vector<UsageEvent>& events, DayNumber today,
                             const std::vector<std::string>& sourceLabels);

// Counters of the read in progress, for progress display and benchmarks.
struct LedgerProgress {
  std::atomic<std::uint64_t> filesSeen{0};
  std::atomic<std::uint64_t> filesRead{0};
  std::atomic<std::uint64_t> bytesRead{0};
};

class ProviderLedger {
 public:
  explicit ProviderLedger(LedgerKind kind, const platform::Clock& clock = platform::systemClock());
  ProviderLedger(const ProviderLedger&) = delete;
  ProviderLedger& operator=(const ProviderLedger&) = delete;

  LedgerKind kind() const { return kind_; }
  std::string_view logSubfolder() const { return kind_ == LedgerKind::Claude ? "projects" : "sessions"; }

  // Starts a read on a worker thread unless one is running; the handle completes when it has published.
  std::optional<std::shared_future<void>> startLogRead(std::vector<Source> sources);
  // The last published summary, or nothing before the first read completes.
  std::optional<TokenSummary> latestTokens() const;
  // True while the first read has not published yet and a read is running.
  bool readingLogs() const;
  bool reading() const { return reading_.load(); }

  // One read on the calling thread: walk, read what was appended, merge and publish. Does not touch the
  // reading flag or call the hook (startLogRead does both).
  TokenSummary readNow(const std::vector<Source>& sources);

  LedgerProgress& progress() { return progress_; }
  // Events kept after the last merge.
  std::size_t mergedEvents() const;

 private:
  void readFile(const std::filesystem::path& path, std::uint64_t size, LogFileState& state, LocalClock& clock);

  const LedgerKind kind_;
  const platform::Clock& clock_;

  std::mutex cacheMutex_;  // held for the whole of a read
  std::unordered_map<std::filesystem::path::string_type, LogFileState> files_;  // by full path
  std::uint64_t readCount_ = 0;
  std::vector<const UsageEvent*> merged_;  // points into files_; rebuilt whenever a file changes
  bool mergedValid_ = false;
  // The summary is a pure function of the merged events, the day and the labels: kept while none changes.
  std::optional<TokenSummary> summaryCache_;
  DayNumber summaryDay_ = 0;
  std::vector<std::string> summaryLabels_;
  std::vector<char> buffer_;

  mutable std::mutex slotMutex_;
  std::optional<TokenSummary> slot_;
  std::atomic<bool> reading_{false};

  LedgerProgress progress_;
};

// The process-wide ledgers of "claude" and "codex"; nullptr for other ids.
ProviderLedger* ledgerFor(std::string_view providerId);

// Called without arguments after every background read has published and cleared its flag.
void setLogsReadHook(std::function<void()> hook);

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
