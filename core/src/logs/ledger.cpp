#include "logs/ledger.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "logs/walk.hpp"
#include "util/text.hpp"
#include "util/background.hpp"
#include "platform/files.hpp"

namespace meterly {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kWindowSeconds = 30LL * 24 * 3600;
// With a store, a read commits whenever this many events wait (about 40 MB of them): a gigabyte of logs is
// one commit, years of them a few (each commit sums its days again, so fewer are cheaper).
constexpr std::size_t kEventsPerCommit = 262144;

// Counts stop at the largest value rather than wrap: a log that claims absurd counts must not make a
// total small again, nor reorder the models by a wrapped sum.
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Adds the counts of an event or of other totals (both have the same members).
template <class Counts>
void addTotals(TokenTotals& t, const Counts& o) {
  t.inputTokens = saturatingAdd(t.inputTokens, o.inputTokens);
  t.outputTokens = saturatingAdd(t.outputTokens, o.outputTokens);
  t.cacheReadTokens = saturatingAdd(t.cacheReadTokens, o.cacheReadTokens);
  t.cacheWriteTokens = saturatingAdd(t.cacheWriteTokens, o.cacheWriteTokens);
  t.costUsd += o.costUsd;
  t.cacheSavedUsd += o.cacheSavedUsd;
}

std::uint64_t totalTokens(const TokenTotals& t) {
  return saturatingAdd(saturatingAdd(t.inputTokens, t.outputTokens), saturatingAdd(t.cacheReadTokens, t.cacheWriteTokens));
}

std::int64_t toUnixSeconds(UtcTime t) {
  return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
}

// What both ways of counting make the same way from the sums per day and the models found: the seven daily
// entries, the models most used first, and the totals of today, 7 and 30 days.
void finishSummary(TokenSummary& s, const std::map<DayNumber, TokenTotals>& days, DayNumber today) {
  for (DayNumber d = today - 6; d <= today; ++d) {
    auto it = days.find(d);
    const TokenTotals t = it == days.end() ? TokenTotals{} : it->second;
    s.daily.push_back({formatDay(d), t.costUsd, totalTokens(t)});
  }
  std::stable_sort(s.models.begin(), s.models.end(), [](const ModelUsage& a, const ModelUsage& b) {
    return totalTokens(a.tokens) > totalTokens(b.tokens);
  });
  for (auto it = days.lower_bound(today - 29); it != days.end() && it->first <= today; ++it) {
    addTotals(s.last30Days, it->second);
    if (it->first >= today - 6) addTotals(s.last7Days, it->second);
    if (it->first == today) addTotals(s.today, it->second);
  }
}

}  // namespace

const std::string* ModelNames::intern(std::string_view name) {
  for (const std::string* r : recent_) {
    if (r && *r == name) return r;
  }
  auto it = names_.find(name);
  if (it == names_.end()) it = names_.emplace(name).first;
  recent_[next_++ % 8] = &*it;
  return &*it;
}

void LogsReadHook::set(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

void LogsReadHook::call() const {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    hook = hook_;
  }
  if (hook) hook();
}

void EventList::push(UsageEvent event, std::optional<std::string_view> key) {
  event.key = nullptr;
  if (!key) {
    events_.push_back(event);
    return;
  }
  const std::uint64_t hash = std::hash<std::string_view>{}(*key);
  // The slot where the key is, or the empty one where it would go.
  const auto probe = [&] {
    const std::size_t mask = index_.size() - 1;
    std::size_t i = hash & mask;
    while (index_[i] != 0) {
      const EventKey& k = *events_[index_[i] - 1].key;
      if (k.hash == hash && k.text == *key) break;
      i = (i + 1) & mask;
    }
    return i;
  };
  std::size_t i = 0;
  if (!index_.empty()) {
    i = probe();
    if (index_[i] != 0) {
      UsageEvent& existing = events_[index_[i] - 1];
      if (existing.outputTokens < event.outputTokens) {
        event.key = existing.key;
        existing = event;
      }
      return;
    }
  }
  // A new key. The table stays at most half full; everything that can fail comes before the list changes.
  if ((keyed_ + 1) * 2 > index_.size()) {
    growIndex();
    i = probe();
  }
  event.key = keep(*key, hash);
  events_.push_back(event);
  index_[i] = static_cast<std::uint32_t>(events_.size());
  ++keyed_;
}

const EventKey* EventList::keep(std::string_view text, std::uint64_t hash) {
  // Blocks start small, since most files hold few keys, and double up to 64 KiB.
  if (text.size() > blockSize_ - blockUsed_) {
    const std::size_t size = std::max(text.size(), std::min<std::size_t>(blockSize_ ? blockSize_ * 2 : 1024, 64 * 1024));
    std::unique_ptr<char[], bulk::Free> block(static_cast<char*>(bulk::allocate(size)), bulk::Free{size});
    keyBlocks_.push_back(std::move(block));
    blockSize_ = size;
    blockUsed_ = 0;
  }
  char* at = keyBlocks_.back().get() + blockUsed_;
  if (!text.empty()) std::memcpy(at, text.data(), text.size());
  keys_.push_back(EventKey{std::string_view(at, text.size()), hash});
  blockUsed_ += text.size();
  return &keys_.back();
}

void EventList::growIndex() {
  decltype(index_) grown(std::max<std::size_t>(16, index_.size() * 2), 0);
  const std::size_t mask = grown.size() - 1;
  for (std::size_t pos = 0; pos < events_.size(); ++pos) {
    if (!events_[pos].key) continue;
    std::size_t i = events_[pos].key->hash & mask;
    while (grown[i] != 0) i = (i + 1) & mask;
    grown[i] = static_cast<std::uint32_t>(pos + 1);
  }
  index_ = std::move(grown);
}

std::vector<const UsageEvent*> mergeEvents(const std::vector<const EventList*>& lists) {
  std::size_t total = 0, keyed = 0;
  for (const auto* list : lists) {
    total += list->size();
    keyed += list->keyedCount();
  }
  std::vector<const UsageEvent*> merged;
  merged.reserve(total);
  // An open-addressing table from key to position in `merged`, at most half full: no allocation per key,
  // and eight bytes a slot (the high half of the key's hash, to pass over most other keys without reading
  // them), since the whole table is new memory on every merge.
  std::size_t capacity = 16;
  while (capacity < keyed * 2) capacity <<= 1;
  struct Slot {
    std::uint32_t hashHigh = 0;
    std::uint32_t position = UINT32_MAX;
  };
  std::vector<Slot> table(capacity);
  for (const auto* list : lists) {
    for (const auto& e : list->events()) {
      if (e.key) {
        // Each list hashed its keys once as it took them.
        const std::uint64_t h = e.key->hash;
        const auto high = static_cast<std::uint32_t>(h >> 32);
        std::size_t i = h & (capacity - 1);
        bool found = false;
        while (table[i].position != UINT32_MAX) {
          if (table[i].hashHigh == high) {
            const EventKey& other = *merged[table[i].position]->key;
            if (other.hash == h && other.text == e.key->text) {
              found = true;
              break;
            }
          }
          i = (i + 1) & (capacity - 1);
        }
        if (found) {
          const UsageEvent*& kept = merged[table[i].position];
          if (kept->outputTokens < e.outputTokens) kept = &e;
          continue;
        }
        table[i] = {high, static_cast<std::uint32_t>(merged.size())};
      }
      merged.push_back(&e);
    }
  }
  return merged;
}

TokenSummary summarizeTokens(const std::vector<UsageEvent>& events, DayNumber today,
                             const std::vector<std::string>& sourceLabels) {
  std::vector<const UsageEvent*> pointers;
  pointers.reserve(events.size());
  for (const auto& e : events) pointers.push_back(&e);
  return summarizeTokens(pointers, today, sourceLabels);
}

TokenSummary summarizeTokens(const std::vector<const UsageEvent*>& events, DayNumber today,
                             const std::vector<std::string>& sourceLabels) {
  TokenSummary s;
  std::map<DayNumber, TokenTotals> days;
  struct Group {
    TokenTotals totals;
    bool priced = false;
    std::vector<std::int64_t> slots;
  };
  std::map<std::string_view, Group> groups;  // ordered by name, byte order
  // Events come in runs of one day and one model: remember the last entries instead of looking them up.
  DayNumber lastDate = 0;
  TokenTotals* lastDay = nullptr;
  const std::string* lastModel = nullptr;
  Group* lastGroup = nullptr;
  for (const UsageEvent* event : events) {
    const UsageEvent& e = *event;
    if (!lastDay || lastDate != e.date) {
      lastDay = &days[e.date];
      lastDate = e.date;
    }
    addTotals(*lastDay, e);
    if (e.priced) s.priced = true;
    if (e.date >= today - 6 && e.date <= today) {
      if (lastModel != e.model) {
        lastGroup = &groups[*e.model];
        lastModel = e.model;
      }
      Group& g = *lastGroup;
      addTotals(g.totals, e);
      if (e.priced) g.priced = true;
      g.slots.push_back(e.slot);
    }
  }
  for (auto& [name, g] : groups) {
    std::sort(g.slots.begin(), g.slots.end());
    const auto distinct = std::unique(g.slots.begin(), g.slots.end()) - g.slots.begin();
    s.models.push_back({std::string(name), g.totals, g.priced, static_cast<std::uint32_t>(5 * distinct)});
  }
  finishSummary(s, days, today);
  s.sources = sourceLabels;
  return s;
}

// ---- ProviderLedger ---------------------------------------------------------------------------------------

ProviderLedger::ProviderLedger(LedgerKind kind, std::shared_ptr<const platform::Clock> clock,
                               std::shared_ptr<const LogsReadHook> hook,
                               std::shared_ptr<ActivityTracker> activity)
    : kind_(kind), clock_(std::move(clock)), hook_(std::move(hook)), activity_(std::move(activity)) {}

std::optional<TokenSummary> ProviderLedger::latestTokens() const { return published_.copy(); }

bool ProviderLedger::firstReadPending() const {
  const auto published = published_.lock();
  return !*published && reading_.load();
}

std::size_t ProviderLedger::mergedEventCount() const { return merged_.size(); }

namespace {

// Each complete line goes to the provider's handler and, in a file that keeps them, to its activity slots.
struct LedgerSink {
  LogFileState& state;
  LineContext& context;
  void (*handle)(LogFileState&, std::string_view, LineContext&);
  LedgerProgress& progress;

  void line(std::string_view text) {
    state.consumed += text.size();
    if (state.activityKept) state.activity.addLine(text);
    handle(state, text, context);
  }
  void passedOver(std::uint64_t bytes) {
    state.consumed += bytes;
    // The activity scan looks at lines of any length: this file's slots are no longer known here.
    state.activityKept = false;
    state.activity = FileSlotRecord{};
  }
  void bytesRead(std::size_t n) { progress.bytesRead.fetch_add(n, std::memory_order_relaxed); }
};

}  // namespace

void ProviderLedger::readFile(const fs::path& path, const platform::FileInfo& info, LogFileState& state,
                              LineContext& context) {
  platform::SharedFileReader file;
  // A file read for the first time starts where a new reader stands: no seek.
  if (!file.open(path) || (state.consumed > 0 && !file.seek(state.consumed))) return;
  if (state.consumed == 0) {
    state.activity = FileSlotRecord{};
    state.activityKept = activity_ && info.mtimeSeconds >= activityCutoff_;
  }
  LedgerSink sink{state, context, kind_ == LedgerKind::Claude ? handleClaudeLine : handleCodexLine, progress_};
  // A last line without a line feed is incomplete: it stays unread until a later read finds it whole.
  const LineReader::Stop stop = reader_.read(file, sink);
  if (state.activityKept) {
    state.activity.sortSlots();
    // The tracker gets the whole file as it is now, its unfinished last line included.
    const auto last = reader_.unfinishedLine();
    if (stop == LineReader::Stop::End && last) {
      FileSlotRecord whole;
      whole.validUtf8 = state.activity.validUtf8;
      if (whole.validUtf8) {
        whole.slots = state.activity.slots;
        whole.addLine(*last);
        whole.sortSlots();
      }
      activity_->rememberFile(path, info, whole.result());
    }
  }
  // The lists of all files stay for the next reads: they keep their events, not the slack of their growth.
  state.events.shrinkToFit();
  reader_.release();
}

TokenSummary ProviderLedger::readNow(const std::vector<Source>& sources) {
  const UtcTime now = clock_->utcNow();
  const std::int64_t nowSeconds = toUnixSeconds(now);
  LocalTimeConverter localTime;
  LineContext context{localTime, models_};
  const DayNumber today = localTime.localDay(nowSeconds);
  const std::int64_t cutoff = nowSeconds - kWindowSeconds;
  activityCutoff_ = nowSeconds - kActivityWindowSeconds;
  const auto zone = localTime.zoneSignature(nowSeconds);

  TokenSummary summary;
  {
    std::lock_guard lock(cacheMutex_);
    if (auto stored = readWithStore(sources, nowSeconds, today, context)) {
      summary = std::move(*stored);
      published_.set(summary);
      return summary;
    }
    if (zone != zoneSignature_) {
      // The machine's zone changed: every local date and slot read so far is in the old one. Read again.
      files_.clear();
      merged_.clear();
      mergedValid_ = false;
      summaryCache_.reset();
      zoneSignature_ = zone;
    }
    progress_.filesSeen = 0;
    progress_.filesRead = 0;
    progress_.bytesRead = 0;
    const std::uint64_t thisRead = ++readCount_;
    bool changed = !mergedValid_;
    // A list about to be freed or replaced: the merge's pointers into it go first.
    const auto touch = [&] {
      merged_.clear();
      mergedValid_ = false;
      changed = true;
    };
    // The files this walk lists, handed to the activity tracker so that its scan right after this read need
    // not list the same folders again (the scan applies its own window and depth to them).
    std::vector<fs::path> roots;
    std::vector<std::vector<ActivityTracker::WalkedFile>> walked;
    for (const auto& source : sources) {
      roots.push_back(source.path / std::string(logSubfolder()));
      walked.emplace_back();
      walkFiles(
          roots.back(), std::numeric_limits<int>::max(), [](const fs::path& p) { return hasJsonlExtension(p); },
          [&](const fs::path& path, const platform::FileInfo& info) {
            if (fileListed_) fileListed_(path);
            if (activity_) walked.back().push_back({path, info});
            // A modification time before the window, to the second: the file has aged out.
            if (info.mtimeSeconds < cutoff) return;
            LogFileState& state = files_[path.native()];
            if (state.seenInRead == thisRead) return;  // the same file through two sources
            state.seenInRead = thisRead;
            progress_.filesSeen.fetch_add(1, std::memory_order_relaxed);
            if (info.size < state.consumed) {
              touch();
              state = LogFileState{};
              state.seenInRead = thisRead;
            }
            if (state.consumed < info.size) {
              // The list may grow or move while the file is read: the merge is not valid until it is made
              // again, unless the read took no line (an unfinished last line) and left the list where it was.
              const bool wasValid = std::exchange(mergedValid_, false);
              const std::uint64_t before = state.consumed;
              const UsageEvent* const at = state.events.events().data();
              const std::size_t count = state.events.size();
              try {
                readFile(path, info, state, context);
              } catch (const std::bad_alloc&) {
                // One file that cannot be held does not stop the others; what it gave so far counts.
                reader_.release(true);
              }
              if (state.consumed == before && state.events.events().data() == at && state.events.size() == count) {
                mergedValid_ = wasValid;
              } else {
                changed = true;
              }
              progress_.filesRead.fetch_add(1, std::memory_order_relaxed);
            }
          });
    }
    if (activity_) activity_->rememberWalk(providerId(), std::move(roots), std::move(walked));
    for (auto it = files_.begin(); it != files_.end();) {
      if (it->second.seenInRead != thisRead) {
        touch();
        it = files_.erase(it);
      } else {
        ++it;
      }
    }
    if (changed) {
      // A key counts once across all files of the provider. The files go in the order of their paths, not
      // the cache's, so that the same files give the same summary to the last bit of the cost sums (and the
      // same winner of a tie) whatever order earlier reads met them in.
      std::vector<std::pair<const fs::path::string_type*, const EventList*>> byPath;
      byPath.reserve(files_.size());
      for (const auto& [path, state] : files_) byPath.emplace_back(&path, &state.events);
      std::sort(byPath.begin(), byPath.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
      std::vector<const EventList*> lists;
      lists.reserve(byPath.size());
      for (const auto& entry : byPath) lists.push_back(entry.second);
      merged_ = mergeEvents(lists);
      mergedValid_ = true;
    }
    std::vector<std::string> labels;
    for (const auto& s : sources) labels.push_back(s.label);
    if (changed || !summaryCache_ || summaryDay_ != today || summaryLabels_ != labels) {
      summaryCache_ = summarizeTokens(merged_, today, labels);
      summaryDay_ = today;
      summaryLabels_ = std::move(labels);
    }
    summary = *summaryCache_;
  }
  published_.set(summary);
  return summary;
}

TokenSummary summarizeStoredUsage(const StoredRecentUsage& usage, DayNumber today,
                                  const std::vector<std::string>& sourceLabels) {
  TokenSummary s;
  std::map<DayNumber, TokenTotals> days;
  struct Group {
    TokenTotals totals;
    bool priced = false;
  };
  std::map<std::string_view, Group> groups;  // ordered by name, byte order
  for (const StoredDayUsage& u : usage.days) {
    addTotals(days[u.date], u);
    if (u.date >= today - 6 && u.date <= today) {
      Group& g = groups[u.model];
      addTotals(g.totals, u);
      if (u.priced) g.priced = true;
    }
  }
  std::map<std::string_view, std::uint64_t> slots(usage.modelSlots.begin(), usage.modelSlots.end());
  for (auto& [name, g] : groups) {
    const auto it = slots.find(name);
    const std::uint64_t distinct = it == slots.end() ? 0 : it->second;
    s.models.push_back({std::string(name), g.totals, g.priced, static_cast<std::uint32_t>(5 * distinct)});
  }
  finishSummary(s, days, today);
  s.priced = usage.anyPriced;
  s.sources = sourceLabels;
  return s;
}

namespace {

StoredLogFile storedFile(const fs::path& path, const LogFileState& state) {
  StoredLogFile f;
  f.path = pathToUtf8(path);
  f.account = state.account;
  f.size = state.size;
  f.mtimeSeconds = state.mtimeSeconds;
  f.mtimeNanos = state.mtimeNanos;
  f.fileId = state.fileId;
  f.consumed = state.consumed;
  f.unkeyed = state.unkeyed;
  f.model = state.model;
  f.lastTotal = state.lastTotal;
  f.project = state.project;
  return f;
}

}  // namespace

std::optional<TokenSummary> ProviderLedger::readWithStore(const std::vector<Source>& sources, std::int64_t nowSeconds,
                                                          DayNumber today, LineContext& context) {
  if (!store_ || !store_->usable()) return std::nullopt;
  // What is in memory is what the store holds (and what this read adds), never the events of the
  // in-memory way of counting, which the two must not mix.
  const auto forgetFiles = [&] {
    files_.clear();
    merged_.clear();
    mergedValid_ = false;
    summaryCache_.reset();
    storeLoaded_ = false;
  };
  try {
    if (!storeLoaded_) {
      forgetFiles();
      for (auto& f : store_->loadFiles(providerId())) {
        LogFileState& state = files_[pathFromUtf8(f.path).native()];
        state.consumed = f.consumed;
        state.size = f.size;
        state.mtimeSeconds = f.mtimeSeconds;
        state.mtimeNanos = f.mtimeNanos;
        state.fileId = f.fileId;
        state.unkeyed = f.unkeyed;
        state.model = std::move(f.model);
        state.lastTotal = f.lastTotal;
        state.project = std::move(f.project);
        state.account = std::move(f.account);
      }
      storeLoaded_ = true;
    }
    progress_.filesSeen = 0;
    progress_.filesRead = 0;
    progress_.bytesRead = 0;
    activityCutoff_ = nowSeconds - kActivityWindowSeconds;
    const std::uint64_t thisRead = ++readCount_;
    bool changed = false;
    auto write = store_->beginWrite(providerId());
    std::vector<fs::path> roots;
    std::vector<std::vector<ActivityTracker::WalkedFile>> walked;
    std::vector<StoredEvent> events;
    for (const auto& source : sources) {
      roots.push_back(source.path / std::string(logSubfolder()));
      walked.emplace_back();
      // Every file counts once, whatever its age: the store keeps the history the logs may lose later.
      walkFiles(
          roots.back(), std::numeric_limits<int>::max(), [](const fs::path& p) { return hasJsonlExtension(p); },
          [&](const fs::path& path, const platform::FileInfo& info) {
            if (fileListed_) fileListed_(path);
            if (activity_) walked.back().push_back({path, info});
            LogFileState& state = files_[path.native()];
            if (state.seenInRead == thisRead) return;  // the same file through two sources
            state.seenInRead = thisRead;
            progress_.filesSeen.fetch_add(1, std::memory_order_relaxed);
            const bool sameFile = state.fileId == 0 || info.fileId == 0 || state.fileId == info.fileId;
            // The same file with the same size and time as when it was last read: nothing to read.
            if (sameFile && info.size == state.size && info.mtimeSeconds == state.mtimeSeconds &&
                info.mtimeNanos == state.mtimeNanos) {
              return;
            }
            // Another file under the old name, one shorter than what was read, or one changed without growing
            // (the same one rewritten): its lines are read again, and the keys of those counted before keep
            // them from counting twice.
            if (!sameFile || info.size < state.consumed || (info.size == state.size && state.consumed > 0)) {
              state = LogFileState{};
              state.seenInRead = thisRead;
            }
            state.account = source.display;
            if (state.consumed < info.size) {
              try {
                readFile(path, info, state, context);
              } catch (const std::bad_alloc&) {
                reader_.release(true);
              }
              progress_.filesRead.fetch_add(1, std::memory_order_relaxed);
            }
            state.size = info.size;
            state.mtimeSeconds = info.mtimeSeconds;
            state.mtimeNanos = info.mtimeNanos;
            state.fileId = info.fileId;
            events.clear();
            const std::string name = pathToUtf8(path.filename());
            for (const UsageEvent& e : state.events.events()) {
              if (e.key) {
                events.push_back({std::string(e.key->text), &e});
              } else {
                // Events without ids are known by their file's name and their place among such events:
                // the same lines give the same keys in a copy or a restored file.
                events.push_back({name + "#" + std::to_string(state.unkeyed++), &e});
              }
            }
            write->putFile(storedFile(path, state), events);
            // The store holds the events now: memory keeps only where the file was left.
            state.events = EventList{};
            changed = true;
            // A first read of years of logs is written as it goes, each file with its events.
            if (write->pendingEvents() >= kEventsPerCommit) write->commit();
          });
    }
    if (activity_) activity_->rememberWalk(providerId(), std::move(roots), std::move(walked));
    for (auto it = files_.begin(); it != files_.end();) {
      if (it->second.seenInRead != thisRead) {
        write->fileGone(pathToUtf8(fs::path(it->first)));
        it = files_.erase(it);
        changed = true;
      } else {
        ++it;
      }
    }
    write->commit();
    // Every list this read made is gone into the store: their memory goes back to the system.
    if (changed) bulk::discardFreeBlocks();
    std::vector<std::string> labels;
    for (const auto& s : sources) labels.push_back(s.label);
    if (changed || !summaryCache_ || summaryDay_ != today || summaryLabels_ != labels) {
      // The recent days come from the store, files that are gone included.
      TokenSummary summary = summarizeStoredUsage(store_->recentUsage(providerId(), today - 29, today - 6), today, labels);
      summaryCache_ = std::move(summary);
      summaryDay_ = today;
      summaryLabels_ = std::move(labels);
    }
    return *summaryCache_;
  } catch (const LedgerStoreBusy&) {
    // Another process held the database past the wait: what this read took is not kept, so the next read
    // takes the files up where the store has them.
    std::optional<TokenSummary> last = summaryCache_;
    forgetFiles();
    if (last) return last;
    return std::nullopt;
  } catch (const LedgerStoreUnavailable&) {
    forgetFiles();
    return std::nullopt;
  } catch (...) {
    forgetFiles();
    throw;
  }
}

std::optional<std::shared_future<void>> ProviderLedger::startLogRead(std::vector<Source> sources) {
  if (reading_.exchange(true)) return std::nullopt;
  bool announced = false;
  // The read holds the ledger: a caller that stops waiting, or goes, leaves it whole.
  try {
    // Announced before the read is started, so that an activity scan begun right after this call waits for it.
    if (activity_) {
      activity_->ledgerReadStarted(providerId());
      announced = true;
    }
    return runDetached([self = shared_from_this(), sources = std::move(sources)] {
             try {
               self->readNow(sources);
             } catch (...) {
               // The ledger reports nothing: a read that failed leaves the previous result.
             }
             if (self->activity_) self->activity_->ledgerReadEnded(self->providerId());
             self->reading_.store(false);
             if (self->hook_) self->hook_->call();
           })
        .share();
  } catch (...) {
    // No thread could be started: no read is running, and the next call tries again.
    if (announced) activity_->ledgerReadEnded(providerId());
    reading_.store(false);
    throw;
  }
}

LedgerTokens awaitTokens(ProviderLedger& ledger, const std::optional<std::shared_future<void>>& handle,
                         std::chrono::milliseconds wait) {
  if (handle) handle->wait_for(wait);
  LedgerTokens out;
  out.tokens = ledger.latestTokens();
  out.readingLogs = !out.tokens && ledger.firstReadPending();
  return out;
}

LedgerTokens collectTokens(ProviderLedger& ledger, const std::vector<Source>& sources,
                           std::chrono::milliseconds wait) {
  return awaitTokens(ledger, ledger.startLogRead(sources), wait);
}

}  // namespace meterly
