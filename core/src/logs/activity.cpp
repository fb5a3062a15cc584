#include "logs/activity.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>

#include "platform/local_time.hpp"
#include "util/substring.hpp"
#include "util/text.hpp"
#include "logs/line_reader.hpp"
#include "logs/log_folders.hpp"
#include "logs/walk.hpp"
#include "platform/files.hpp"
#include "util/background.hpp"

namespace meterly {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxDepth = 8;
// Time stamps outside years 1..9999 are not dates of log lines.
constexpr std::int64_t kMinSeconds = -62135596800LL;
constexpr std::int64_t kMaxSeconds = 253402300799LL;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Streams a file through the scan's reader: the slots of every line, the last one even without a line feed.
// A file that cannot be opened or read is taken as empty.
struct SlotSink {
  FileSlotRecord record;
  void line(std::string_view line) { record.addLine(line); }
  void passedOver(std::uint64_t) {}
  void bytesRead(std::size_t) {}
};

std::vector<std::int64_t> slotsOfFile(const fs::path& path, LineReader& reader) {
  // Opened as the ledger opens logs, so that the tool writing one may still rename or delete it.
  platform::SharedFileReader file;
  if (!file.open(path)) return {};
  // Lines are bounded as the ledger bounds them: a longer one is passed over to its line feed without being
  // held (a single 1 GiB line would otherwise take a buffer of that size), and its time does not count.
  reader.setMaxLineBytes(LineReader::kDefaultMaxLineBytes);
  SlotSink sink;
  const LineReader::Stop stop = reader.read(file, sink);
  if (stop == LineReader::Stop::Error) {
    reader.release();
    return {};
  }
  if (const auto last = reader.unfinishedLine()) sink.record.addLine(*last);
  reader.release();
  sink.record.sortSlots();
  return sink.record.result();
}

}  // namespace

std::optional<std::int64_t> timestampFromLine(std::string_view line) {
  // Each key with two of its bytes that are rarely side by side in a log, for the search.
  struct Key {
    std::string_view text;
    std::size_t a, b;
  };
  static constexpr Key kKeys[] = {{"\"timestamp\":", 9, 11}, {"\"time\":", 1, 6}, {"\"created_at\":", 8, 12}};
  for (const auto& [key, a, b] : kKeys) {
    const std::size_t at = findSubstring(line, key, a, b);
    if (at == std::string_view::npos) continue;
    std::string_view rest = line.substr(at + key.size());
    while (!rest.empty() && isSpace(rest.front())) rest.remove_prefix(1);
    if (!rest.empty() && rest.front() == '"') {
      const std::size_t close = rest.find('"', 1);
      if (close == std::string_view::npos) return std::nullopt;  // no further key is tried
      if (auto seconds = parseRfc3339Seconds(rest.substr(1, close - 1))) return seconds;
      continue;
    }
    std::size_t n = 0;
    while (n < rest.size() && ((rest[n] >= '0' && rest[n] <= '9') || rest[n] == '.')) ++n;
    const std::string_view number = rest.substr(0, n);
    if (number.empty() || number == "." || std::count(number.begin(), number.end(), '.') > 1) continue;
    // "5." and ".5" are numbers; from_chars reads them without a locale.
    std::string text(number);
    if (text.front() == '.') text.insert(text.begin(), '0');
    if (text.back() == '.') text.pop_back();
    double value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number is this key's answer: one out of range means the line has no time, not that another key
    // should be asked.
    if (ec == std::errc::result_out_of_range) return std::nullopt;
    if (ec != std::errc() || ptr != text.data() + text.size()) continue;
    if (value > 1e12) value /= 1000;  // milliseconds
    if (!(value <= static_cast<double>(kMaxSeconds))) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  return std::nullopt;
}

void FileSlotRecord::addLine(std::string_view line) {
  if (!validUtf8) return;
  if (!isValidUtf8(line)) {
    validUtf8 = false;
    slots.clear();
    return;
  }
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (const auto t = timestampFromLine(line)) {
    const std::int64_t slot = floorDiv(*t, 300);
    // Lines come in runs of one slot: keep one of each run, sortSlots() does the rest.
    if (slots.empty() || slots.back() != slot) slots.push_back(slot);
  }
}

void FileSlotRecord::sortSlots() {
  std::sort(slots.begin(), slots.end());
  slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
}

ActivityTracker::ActivityTracker(std::shared_ptr<const platform::Clock> clock) : clock_(std::move(clock)) {}

void ActivityTracker::rememberFile(const fs::path& path, const platform::FileInfo& info,
                                   std::vector<std::int64_t> slots) {
  FileSlots entry{info.mtimeSeconds, info.mtimeNanos, info.size, std::move(slots)};
  std::lock_guard lock(filesMutex_);
  files_[path.native()] = std::move(entry);
}

void ActivityTracker::rememberWalk(std::string_view providerId, std::vector<fs::path> roots,
                                   std::vector<std::vector<WalkedFile>> files) {
  if (files.size() != roots.size()) return;
  RememberedWalk walk{std::move(roots), std::move(files), std::chrono::steady_clock::now()};
  std::lock_guard lock(walksMutex_);
  walks_[std::string(providerId)] = std::move(walk);
}

std::optional<ActivitySummary> ActivityTracker::result(std::string_view providerId) const {
  std::lock_guard lock(resultsMutex_);
  if (auto it = results_.find(providerId); it != results_.end()) return it->second;
  return std::nullopt;
}

void ActivityTracker::ledgerReadStarted(std::string_view providerId) {
  std::lock_guard lock(ledgerMutex_);
  auto it = ledgerReads_.find(providerId);
  if (it == ledgerReads_.end()) it = ledgerReads_.emplace(std::string(providerId), 0).first;
  ++it->second;
}

void ActivityTracker::ledgerReadEnded(std::string_view providerId) {
  {
    std::lock_guard lock(ledgerMutex_);
    const auto it = ledgerReads_.find(providerId);
    if (it == ledgerReads_.end()) return;
    if (--it->second <= 0) ledgerReads_.erase(it);
  }
  ledgerDone_.notify_all();
}

void ActivityTracker::setLedgerWait(std::chrono::milliseconds wait) {
  std::lock_guard lock(ledgerMutex_);
  ledgerWait_ = wait;
}

std::optional<ActivitySummary> ActivityTracker::scanNow(std::string_view providerId,
                                                        const std::vector<Source>& sources) {
  const std::string_view subfolder = logSubfolder(providerId);
  if (subfolder.empty()) return std::nullopt;
  {
    // The ledger's read in progress hands over each file's slots as it goes: waiting for it (bounded) spares
    // reading the same files twice at once.
    std::unique_lock lock(ledgerMutex_);
    ledgerDone_.wait_for(lock, ledgerWait_, [&] { return ledgerReads_.find(providerId) == ledgerReads_.end(); });
  }
  const std::int64_t now =
      std::chrono::floor<std::chrono::seconds>(clock_->utcNow()).time_since_epoch().count();
  LocalTimeConverter clock;
  const DayNumber today = clock.localDay(now);
  const std::int64_t cutoff = now - kActivityWindowSeconds;

  std::vector<fs::path> roots;
  for (const auto& source : sources) roots.push_back(source.path / std::string(subfolder));
  // The ledger's read of the same folders a moment ago, when there is one.
  std::optional<RememberedWalk> walked;
  {
    std::lock_guard lock(walksMutex_);
    if (const auto it = walks_.find(providerId); it != walks_.end()) {
      if (it->second.roots == roots && std::chrono::steady_clock::now() - it->second.at <= kWalkReuse) {
        walked = std::move(it->second);
      }
      walks_.erase(it);
    }
  }

  const bool storing = store_ && store_->usable();
  if (storing) {
    bool load = false;
    {
      std::lock_guard lock(filesMutex_);
      load = loadedFromStore_.emplace(providerId).second;
    }
    if (load) {
      try {
        auto stored = store_->loadSlots(providerId);
        std::lock_guard lock(filesMutex_);
        for (auto& f : stored) {
          auto& entry = files_[pathFromUtf8(f.path).native()];
          // What this process read itself is newer than what the store had.
          if (entry.size == 0 && entry.mtimeSeconds == 0 && entry.slots.empty()) {
            entry = FileSlots{f.mtimeSeconds, f.mtimeNanos, f.size, std::move(f.slots), true};
          }
        }
      } catch (const std::exception&) {
        // Not kept: this scan reads what it needs, and the next one tries the store again.
        std::lock_guard lock(filesMutex_);
        loadedFromStore_.erase(std::string(providerId));
      }
    }
  }
  std::vector<StoredSlots> toStore;

  LineReader reader;
  std::vector<std::int64_t> all;
  const auto visit = [&](const fs::path& path, const platform::FileInfo& info) {
    if (info.mtimeSeconds < cutoff) return;
    {
      std::lock_guard lock(filesMutex_);
      auto it = files_.find(path.native());
      if (it != files_.end() && it->second.mtimeSeconds == info.mtimeSeconds &&
          it->second.mtimeNanos == info.mtimeNanos && it->second.size == info.size) {
        all.insert(all.end(), it->second.slots.begin(), it->second.slots.end());
        if (storing && !it->second.stored) {
          toStore.push_back({pathToUtf8(path), info.size, info.mtimeSeconds, info.mtimeNanos, it->second.slots});
          it->second.stored = true;
        }
        return;
      }
    }
    // Read without holding the cache: a large file must not stall the other providers' scans.
    FileSlots entry{info.mtimeSeconds, info.mtimeNanos, info.size, slotsOfFile(path, reader), storing};
    all.insert(all.end(), entry.slots.begin(), entry.slots.end());
    if (storing) toStore.push_back({pathToUtf8(path), info.size, info.mtimeSeconds, info.mtimeNanos, entry.slots});
    std::lock_guard lock(filesMutex_);
    files_[path.native()] = std::move(entry);
  };
  if (walked) {
    for (std::size_t i = 0; i < roots.size(); ++i) {
      for (const auto& file : walked->files[i]) {
        // The ledger's walk goes to any depth; this scan's stops where its own would.
        if (depthBelow(roots[i], file.path) <= kMaxDepth) visit(file.path, file.info);
      }
    }
  } else {
    for (const auto& root : roots) {
      walkFiles(root, kMaxDepth, [](const fs::path& p) { return hasJsonlExtension(p); }, visit);
    }
  }
  // Distinct across files and sources: two sessions busy in the same five minutes count once.
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());

  std::map<DayNumber, std::uint32_t> minutes;
  for (const std::int64_t slot : all) {
    const std::int64_t at = slot * 300;
    if (at < kMinSeconds || at > kMaxSeconds) continue;
    minutes[clock.localDay(at)] += 5;
  }
  ActivitySummary summary;
  for (DayNumber d = today - 6; d <= today; ++d) {
    const auto it = minutes.find(d);
    const std::uint32_t m = it == minutes.end() ? 0 : it->second;
    summary.daily.push_back({formatDay(d), m});
    summary.weekMinutes += m;
  }
  summary.todayMinutes = summary.daily.back().minutes;
  // A scan that found nothing new (the follow-ups come every few seconds) writes nothing.
  bool unchanged = false;
  if (storing && toStore.empty()) {
    std::lock_guard lock(filesMutex_);
    const auto it = minutesStored_.find(providerId);
    unchanged = it != minutesStored_.end() && it->second == summary.daily;
  }
  if (storing && !unchanged) {
    try {
      store_->saveSlots(providerId, toStore, cutoff);
      std::vector<std::pair<std::string, std::uint32_t>> days;
      for (const auto& d : summary.daily) days.emplace_back(d.date, d.minutes);
      store_->recordMinutes(providerId, days);
      std::lock_guard lock(filesMutex_);
      minutesStored_[std::string(providerId)] = summary.daily;
    } catch (const std::exception&) {
      // Not kept this time: the files are offered to the store again at the next scan.
      std::lock_guard lock(filesMutex_);
      for (const auto& f : toStore) {
        if (auto it = files_.find(pathFromUtf8(f.path).native()); it != files_.end()) it->second.stored = false;
      }
    }
  }

  std::lock_guard lock(resultsMutex_);
  results_[std::string(providerId)] = summary;
  return summary;
}

std::optional<ActivitySummary> ActivityTracker::activityFor(std::string_view providerId,
                                                            const std::vector<Source>& sources,
                                                            std::chrono::milliseconds wait) {
  if (logSubfolder(providerId).empty()) return std::nullopt;
  bool start = false;
  {
    std::lock_guard lock(inFlightMutex_);
    start = inFlight_.emplace(providerId).second;
  }
  if (start) {
    // The scan holds the tracker: a caller that stops waiting, or goes, leaves it whole.
    runDetached([self = shared_from_this(), id = std::string(providerId), sources] {
      try {
        self->scanNow(id, sources);
      } catch (...) {
        // Nothing is reported; the next refresh scans again.
      }
      // Leaves the set only after its result is stored, so a caller that finds no scan running sees it.
      std::lock_guard lock(self->inFlightMutex_);
      self->inFlight_.erase(id);
    }).wait_for(wait);
  }
  return result(providerId);
}

}  // namespace meterly
