/*
 * Keeps the ledgers' files and events, the sums made from them, the activity slots and minutes and
 * the limit samples in one SQLite database. Each access runs as a function inside withDatabase,
 * which holds the mutex, opens the database when needed and turns an SqlError into LedgerStoreBusy
 * or LedgerStoreUnavailable. A ledger gathers its changes in a Write from beginWrite and stores
 * them with commit(), which also makes the sums of the touched days again, and recentUsage reads
 * those sums. A lasting failure sets problem_, after which withDatabase refuses further work; a
 * damaged file is instead moved aside and a new one begun.
 */
#include "history/store.hpp"

#include <sqlite3.h>

#include <cmath>
#include <map>
#include <set>
#include <ctime>
#include <system_error>

#include "logs/ledger.hpp"
#include "platform/memory.hpp"
#include "util/calendar.hpp"
#include "util/text.hpp"

namespace meterly::history {
namespace {

namespace fs = std::filesystem;

// The schema, one step per version: a database at version N runs the steps after N, in one transaction.
constexpr const char* kSteps[kSchemaVersion] = {
    // 1: the ledgers' files and events, the activity per day, and the views a person reads them through.
    R"sql(
CREATE TABLE log_file (
  id INTEGER PRIMARY KEY,
  service TEXT NOT NULL,
  path TEXT NOT NULL,
  account TEXT NOT NULL,
  session TEXT NOT NULL,
  project TEXT NOT NULL,
  size INTEGER NOT NULL,
  mtime_s INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL,
  file_id INTEGER NOT NULL,
  consumed INTEGER NOT NULL,
  unkeyed INTEGER NOT NULL,
  model TEXT NOT NULL,
  last_total INTEGER,
  present INTEGER NOT NULL,
  UNIQUE (service, path)
);
CREATE TABLE usage_event (
  service TEXT NOT NULL,
  key TEXT NOT NULL,
  account TEXT NOT NULL,
  file INTEGER NOT NULL REFERENCES log_file (id),
  day TEXT NOT NULL,
  slot INTEGER NOT NULL,
  model TEXT NOT NULL,
  input_tokens INTEGER NOT NULL,
  output_tokens INTEGER NOT NULL,
  cache_read_tokens INTEGER NOT NULL,
  cache_write_tokens INTEGER NOT NULL,
  cost_usd REAL NOT NULL,
  cache_saved_usd REAL NOT NULL,
  priced INTEGER NOT NULL,
  PRIMARY KEY (service, key)
) WITHOUT ROWID;
CREATE INDEX usage_event_day ON usage_event (service, day);
CREATE TABLE activity_day (
  day TEXT NOT NULL,
  service TEXT NOT NULL,
  account TEXT NOT NULL,
  minutes INTEGER NOT NULL,
  PRIMARY KEY (day, service, account)
) WITHOUT ROWID;
CREATE TABLE activity_file (
  service TEXT NOT NULL,
  path TEXT NOT NULL,
  size INTEGER NOT NULL,
  mtime_s INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL,
  slots BLOB NOT NULL,
  PRIMARY KEY (service, path)
) WITHOUT ROWID;
-- The sums of each day, service, login and model, made again from usage_event for every day a write touched.
CREATE TABLE usage_day (
  day TEXT NOT NULL,
  service TEXT NOT NULL,
  account TEXT NOT NULL,
  model TEXT NOT NULL,
  input_tokens INTEGER NOT NULL,
  output_tokens INTEGER NOT NULL,
  cache_read_tokens INTEGER NOT NULL,
  cache_write_tokens INTEGER NOT NULL,
  cost_usd REAL NOT NULL,
  cache_saved_usd REAL NOT NULL,
  priced INTEGER NOT NULL,
  events INTEGER NOT NULL,
  PRIMARY KEY (service, day, account, model)
) WITHOUT ROWID;
-- The distinct five-minute slots (local time) in which each model was used: its minutes.
CREATE TABLE usage_slot (
  service TEXT NOT NULL,
  slot INTEGER NOT NULL,
  model TEXT NOT NULL,
  PRIMARY KEY (service, slot, model)
) WITHOUT ROWID;
CREATE VIEW usage_session AS
  SELECT f.service, f.account, f.session, f.project, f.path,
         min(e.slot) AS first_slot, max(e.slot) AS last_slot, min(e.day) AS first_day, max(e.day) AS last_day,
         sum(e.input_tokens + e.output_tokens + e.cache_read_tokens + e.cache_write_tokens) AS tokens,
         sum(e.cost_usd) AS cost_usd, group_concat(DISTINCT e.model) AS models
  FROM usage_event e JOIN log_file f ON f.id = e.file GROUP BY e.file;
)sql",
    // 2: each limit window's fill at every successful fetch.
    R"sql(
CREATE TABLE limit_sample (
  service TEXT NOT NULL,
  account TEXT NOT NULL,
  window TEXT NOT NULL,
  label TEXT NOT NULL,
  at INTEGER NOT NULL,
  used_percent REAL NOT NULL,
  resets_at INTEGER,
  PRIMARY KEY (service, account, window, at)
) WITHOUT ROWID;
CREATE INDEX limit_sample_at ON limit_sample (at);
)sql",
};

// Rounds down, also for times before 1970, where a plain cast would round towards zero.
std::int64_t unixSeconds(UtcTime t) { return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count(); }

// Writes UTC without colons, which Windows does not allow in file names; moveAside uses the result
// in one. 90061 becomes "19700102T010101Z".
std::string stamp(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
#ifdef _WIN32
  // The Windows function takes its two arguments in the opposite order.
  gmtime_s(&tm, &t);
#else
  gmtime_r(&t, &tm);
#endif
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// The session a file holds: Claude names a session's file after its id, Codex calls the file the session.
std::string sessionOf(std::string_view service, const fs::path& path) {
  // For "abc.jsonl" the stem is "abc" and the file name stays "abc.jsonl".
  return pathToUtf8(service == "claude" ? path.stem() : path.filename());
}

struct PendingEvent {
  std::string key;
  UsageEvent event;  // its model is the ledger's own copy of the name, alive while the ledger reads
};

// Keeps a file together with its events, so that commit() can give each event the row id the file
// receives.
struct PendingFile {
  StoredLogFile file;
  std::vector<PendingEvent> events;
};

}  // namespace

const char* schemaStep(int version) {
  // Versions count from 1 and the array from 0: version 1 is kSteps[0]. Any number outside the
  // range gives null.
  return version >= 1 && version <= kSchemaVersion ? kSteps[version - 1] : nullptr;
}

// Only forms the path; openLocked creates the folders. Without a local state folder there is no
// history file.
std::optional<fs::path> historyFile(const platform::System& system) {
  const auto folder = system.localStateDir();
  if (!folder) return std::nullopt;
#ifdef _WIN32
  return *folder / "Meterly" / "history.db";
#else
  return *folder / "meterly" / "history.db";
#endif
}

// One ledger read's changes, kept in memory until commit() writes them in one transaction: the two ledgers'
// reads then never wait for each other while they read their files.
class Store::Write final : public LedgerWrite {
 public:
  // Holds the store by reference, so the store must outlive every write begun on it.
  Write(Store& store, std::string service) : store_(store), service_(std::move(service)) {}

  // Copies the file and its events and touches neither the database nor the lock. If the same path
  // is put twice, both are written in this order and the later file row stands.
  void putFile(const StoredLogFile& file, const std::vector<StoredEvent>& events) override {
    PendingFile pending{file, {}};
    pending.events.reserve(events.size());
    for (const auto& e : events) pending.events.push_back({e.key, *e.event});
    pending_ += pending.events.size();
    files_.push_back(std::move(pending));
  }

  // The file's row and its events stay in the database and in the sums; commit() only marks it as
  // not present, which makes loadFiles pass over it.
  void fileGone(std::string_view path) override { gone_.emplace_back(path); }

  std::size_t pendingEvents() const override { return pending_; }

  // Writes all that was gathered in one transaction: files, events, the sums of their days, then
  // the gone files. If anything throws, the transaction is rolled back and the gathered changes
  // stay in memory, because they are cleared only after withDatabase has returned.
  void commit() override {
    // With nothing to write, the lock is not taken and the database is not opened.
    if (files_.empty() && gone_.empty()) return;
    bool large = false;
    store_.withDatabase([&](Connection& c) {
      Transaction t(c);
      // RETURNING gives the id for a new row and for an updated one, and an updated row keeps its
      // id, so older events still point to it. The session is not updated, since it follows from
      // the service and path that make up the conflict.
      auto file = c.prepare(
          "INSERT INTO log_file (service, path, account, session, project, size, mtime_s, mtime_ns, consumed, "
          "unkeyed, model, last_total, file_id, present) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, 1) "
          "ON CONFLICT (service, path) DO UPDATE SET account = excluded.account, project = excluded.project, "
          "size = excluded.size, mtime_s = excluded.mtime_s, mtime_ns = excluded.mtime_ns, "
          "consumed = excluded.consumed, unkeyed = excluded.unkeyed, model = excluded.model, "
          "last_total = excluded.last_total, file_id = excluded.file_id, present = 1 RETURNING id");
      // A key seen before keeps the event with more output tokens, as in memory.
      auto event = c.prepare(
          "INSERT INTO usage_event (service, key, account, file, day, slot, model, input_tokens, output_tokens, "
          "cache_read_tokens, cache_write_tokens, cost_usd, cache_saved_usd, priced) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14) "
          "ON CONFLICT (service, key) DO UPDATE SET account = excluded.account, file = excluded.file, "
          "day = excluded.day, slot = excluded.slot, model = excluded.model, input_tokens = excluded.input_tokens, "
          "output_tokens = excluded.output_tokens, cache_read_tokens = excluded.cache_read_tokens, "
          "cache_write_tokens = excluded.cache_write_tokens, cost_usd = excluded.cost_usd, "
          "cache_saved_usd = excluded.cache_saved_usd, priced = excluded.priced "
          "WHERE excluded.output_tokens > usage_event.output_tokens");
      // The files first, for their ids; then the events in the order of their keys, which is the order of
      // the table, so that a first read's tens of thousands of events go in without splitting pages at
      // random (a stable sort: the same key from two files meets the rule in the files' order).
      struct Row {
        // The pointers lead into files_, which must not change while the rows are in use. Sorting
        // then moves only these small rows, not the events.
        const PendingEvent* event;
        std::int64_t file;
        const std::string* account;
      };
      std::vector<Row> rows;
      std::size_t count = 0;
      for (const auto& f : files_) count += f.events.size();
      rows.reserve(count);
      for (const auto& f : files_) {
        const StoredLogFile& s = f.file;
        file.bind(1, service_).bind(2, s.path).bind(3, s.account).bind(4, sessionOf(service_, pathFromUtf8(s.path)));
        file.bind(5, s.project).bindCount(6, s.size).bind(7, s.mtimeSeconds).bind(8, std::int64_t{s.mtimeNanos});
        file.bindCount(9, s.consumed).bindCount(10, s.unkeyed).bind(11, s.model);
        // A missing total is stored as NULL, so that loadFiles can tell it from a total of 0.
        if (s.lastTotal) {
          file.bindCount(12, *s.lastTotal);
        } else {
          // step() keeps the bindings, so without this the previous file's total would be written
          // for this file.
          file.bindNull(12);
        }
        file.bindCount(13, s.fileId);
        if (!file.step()) throw SqlError(SqlFailure::Other, SQLITE_ERROR, "no id for a log file");
        const std::int64_t id = file.integer(0);
        // Steps on to the end, where step() resets the statement; it could not be bound for the
        // next file while still standing on a row.
        while (file.step()) {
        }
        for (const auto& p : f.events) rows.push_back({&p, id, &s.account});
      }
      std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.event->key < b.event->key; });
      // A first read writes tens of thousands of events: a larger page cache for it keeps their pages from
      // being written out and read back, and it is given back after (the app then sits at its small one).
      large = rows.size() > 4096;
      // A negative size counts in KiB, so this is 16 MiB.
      if (large) c.exec("PRAGMA cache_size = -16384");
      std::set<DayNumber> touched;
      std::map<DayNumber, std::string> dayTexts;
      for (const Row& r : rows) {
        const UsageEvent& e = r.event->event;
        auto day = dayTexts.find(e.date);
        // Each date is formatted once and its text used again for the other events of that day.
        // The day is noted as touched even if the stored event wins, which costs a new sum but
        // changes no result.
        if (day == dayTexts.end()) {
          day = dayTexts.emplace(e.date, formatDay(e.date)).first;
          touched.insert(e.date);
        }
        event.bind(1, service_).bind(2, r.event->key).bind(3, *r.account).bind(4, r.file).bind(5, day->second);
        event.bind(6, e.slot).bind(7, e.model ? std::string_view(*e.model) : std::string_view());
        event.bindCount(8, e.inputTokens).bindCount(9, e.outputTokens).bindCount(10, e.cacheReadTokens);
        event.bindCount(11, e.cacheWriteTokens).bind(12, e.costUsd).bind(13, e.cacheSavedUsd);
        event.bind(14, std::int64_t{e.priced ? 1 : 0});
        // The statement returns no rows, so this one step finishes it and leaves it ready for the
        // next event.
        event.run();
      }
      // The days the events fell on are summed again, and those that a replaced event moved away from
      // (the trigger of openLocked notes them).
      {
        // If an event moves from 1 March to 2 March, the loop above has noted only 2 March. The
        // trigger has written down 1 March, whose sums still include the event.
        auto moved = c.prepare("SELECT day FROM temp.moved_day WHERE service = ?1");
        moved.bind(1, service_);
        while (moved.step()) {
          if (const auto d = parseDay(moved.text(0))) touched.insert(*d);
        }
        // The notes are removed in the same transaction, so a rollback brings them back to what
        // they were before it.
        auto clear = c.prepare("DELETE FROM temp.moved_day WHERE service = ?1");
        clear.bind(1, service_);
        clear.run();
      }
      // Each touched day is deleted and summed again from usage_event, because a replaced event
      // may have changed its model, account or counts, and adding alone could not take the old
      // values out.
      if (!touched.empty()) {
        auto clearDay = c.prepare("DELETE FROM usage_day WHERE service = ?1 AND day = ?2");
        // The selected columns follow the column order of usage_day, as the INSERT names none; a
        // change to the table must be made here too.
        auto sumDay = c.prepare(
            "INSERT INTO usage_day SELECT day, service, account, model, sum(input_tokens), sum(output_tokens), "
            "sum(cache_read_tokens), sum(cache_write_tokens), sum(cost_usd), sum(cache_saved_usd), max(priced), "
            "count(*) FROM usage_event WHERE service = ?1 AND day = ?2 GROUP BY account, model");
        auto clearSlots = c.prepare("DELETE FROM usage_slot WHERE service = ?1 AND slot >= ?2 AND slot < ?3");
        // Slots do not record the account, so DISTINCT folds the events of several accounts into
        // one row per slot and model.
        auto daySlots = c.prepare(
            "INSERT OR IGNORE INTO usage_slot SELECT DISTINCT service, slot, model FROM usage_event "
            "WHERE service = ?1 AND day = ?2");
        for (const DayNumber d : touched) {
          const std::string text = formatDay(d);
          clearDay.bind(1, service_).bind(2, text);
          clearDay.run();
          sumDay.bind(1, service_).bind(2, text);
          sumDay.run();
          // A day has 288 slots of five minutes. Day 2 covers 576 up to but not including 864, so
          // the neighbouring days keep theirs.
          clearSlots.bind(1, service_).bind(2, std::int64_t{d} * 288).bind(3, std::int64_t{d + 1} * 288);
          clearSlots.run();
          daySlots.bind(1, service_).bind(2, text);
          daySlots.run();
        }
      }
      // Called under the store's lock and before the commit: an exception from the hook here
      // undoes the whole write.
      if (store_.writeHook_) store_.writeHook_("events-written");
      // Done after the files were put, so a path that was both put and reported gone in one write
      // ends as not present.
      if (!gone_.empty()) {
        auto gone = c.prepare("UPDATE log_file SET present = 0 WHERE service = ?1 AND path = ?2");
        for (const auto& path : gone_) {
          gone.bind(1, service_).bind(2, path);
          gone.run();
        }
      }
      t.commit();
      // From here on the data is stored, and whatever the hook does cannot roll it back.
      if (store_.writeHook_) store_.writeHook_("committed");
      if (large) {
        // Returns to about 2 MB; shrink_memory then makes the connection free the memory it can
        // spare.
        c.exec("PRAGMA cache_size = -2000");
        c.exec("PRAGMA shrink_memory");
      }
    });
    files_.clear();
    gone_.clear();
    pending_ = 0;
    if (large) {
      // clear() keeps the vector's capacity, so it is given up here before the heap is asked to
      // release free memory. This happens after the lock is let go.
      files_.shrink_to_fit();
      platform::releaseFreeHeap();
    }
  }

 private:
  Store& store_;
  const std::string service_;
  std::vector<PendingFile> files_;
  std::vector<std::string> gone_;
  // The number of events held in files_, kept as a running count so that pendingEvents() need not
  // walk the files.
  std::size_t pending_ = 0;
};

// Does not touch the file; the first call of withDatabase opens it.
Store::Store(fs::path file, std::shared_ptr<const platform::Clock> clock, std::chrono::milliseconds busyWait)
    : file_(std::move(file)), clock_(std::move(clock)), busyWait_(busyWait) {}

Store::~Store() = default;

// Also true before the database was ever opened: it says only that no lasting problem has been
// recorded.
bool Store::usable() const {
  std::lock_guard lock(mutex_);
  return !problem_;
}

std::optional<std::string> Store::problem() const {
  std::lock_guard lock(mutex_);
  return problem_;
}

// Hands the notice over once; a second call gives nothing until moveAside sets another.
std::optional<std::string> Store::takeNotice() {
  std::lock_guard lock(mutex_);
  return std::exchange(notice_, std::nullopt);
}

// Runs an empty piece of work, since withDatabase opens the database before calling it. A database
// held by another connection is tried twice as well, and false then leaves problem_ unset, so
// later calls may still succeed.
bool Store::open() {
  // A damaged file is moved aside at the first try; the second opens the new one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      withDatabase([](Connection&) {});
      return true;
    } catch (const LedgerStoreBusy&) {
    } catch (const LedgerStoreUnavailable&) {
      return false;
    }
  }
  return false;
}

// Expects the lock to be held. On return either the path is free for a new database and notice_ is
// set, or problem_ says why the file could not be moved.
void Store::moveAside() {
  // The connection is closed first, because Windows does not rename a file that SQLite holds open.
  db_.reset();
  const std::string aside = pathToUtf8(file_.filename()) + ".damaged-" + stamp(unixSeconds(clock_->utcNow()));
  std::error_code ec;
  fs::rename(file_, file_.parent_path() / pathFromUtf8(aside), ec);
  if (ec) {
    problem_ = "O histórico está desligado: o arquivo " + pathToUtf8(file_) +
               " está danificado e não pôde ser posto de lado (" + ec.message() + ").";
    return;
  }
  // The journal files belong to the damaged database: they go with it.
  for (const char* suffix : {"-wal", "-shm"}) {
    fs::path side = file_;
    // SQLite finds a journal by adding the suffix to the whole database name. Adding it to the new
    // name as well keeps the files a pair, such as history.db.damaged-19700102T010101Z and the
    // same name with -wal.
    side += suffix;
    fs::path sideAside = file_.parent_path() / pathFromUtf8(aside);
    sideAside += suffix;
    if (fs::exists(side, ec)) fs::rename(side, sideAside, ec);
  }
  notice_ = "O histórico estava danificado: o arquivo foi guardado como " + aside + " e um novo histórico começou.";
}

// Prepares the connection in a local pointer and hands it to db_ only at the end. If a step
// throws, the connection is closed and db_ stays empty, so no half-prepared database is ever used.
// Expects the lock to be held.
void Store::openLocked() {
  std::error_code ec;
  // An error here is not examined: if the folder is missing, opening the file fails next and
  // carries SQLite's own message.
  fs::create_directories(file_.parent_path(), ec);
  auto c = std::make_unique<Connection>(file_, busyWait_);
  {
    auto mode = c->prepare("PRAGMA journal_mode = WAL");
    mode.step();
  }
  std::int64_t version = 0, application = 0, tables = 0;
  {
    auto v = c->prepare("PRAGMA user_version");
    if (v.step()) version = v.integer(0);
    auto a = c->prepare("PRAGMA application_id");
    if (a.step()) application = a.integer(0);
    auto n = c->prepare("SELECT count(*) FROM sqlite_schema");
    if (n.step()) tables = n.integer(0);
  }
  // A new file has 0 in all three and passes. A file with our id passes whatever its version; one
  // with no id but with three tables does not.
  if (application != kApplicationId && (application != 0 || version != 0 || tables != 0)) {
    // Another program's database at our path: it is kept, aside, as a damaged one is.
    throw SqlError(SqlFailure::Damaged, SQLITE_NOTADB, "not a history database");
  }
  if (version > kSchemaVersion) {
    // Set before the throw, so that withDatabase keeps this text instead of its general one. The
    // file itself is left where it is.
    problem_ = "O histórico foi gravado por uma versão mais nova do Meterly; esta não o altera.";
    throw SqlError(SqlFailure::Unusable, SQLITE_READONLY, *problem_);
  }
  if (version < kSchemaVersion) {
    Transaction t(*c);
    // The version is also the index of the next step: a database at version 1 begins with
    // kSteps[1] and keeps its data.
    for (std::int64_t step = version; step < kSchemaVersion; ++step) c->exec(kSteps[step]);
    c->exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
    c->exec(("PRAGMA application_id = " + std::to_string(kApplicationId)).c_str());
    t.commit();
  }
  // SQLite keeps this setting per connection and ignores it inside a transaction, so it is set at
  // each opening and after the schema steps.
  c->exec("PRAGMA foreign_keys = ON");
  // An event replaced by one of another day leaves its old day's sums to be made again.
  c->exec(
      "CREATE TEMP TABLE moved_day (service TEXT NOT NULL, day TEXT NOT NULL, PRIMARY KEY (service, day)) WITHOUT ROWID;"
      "CREATE TEMP TRIGGER usage_event_moved AFTER UPDATE OF day ON main.usage_event WHEN old.day <> new.day "
      "BEGIN INSERT OR IGNORE INTO moved_day VALUES (old.service, old.day); END;");
  // The page cache stays at SQLite's 2 MB; a large write takes more for its length (Write::commit).
  // A first read writes tens of megabytes in one transaction: the log is cut back after its checkpoint.
  c->exec("PRAGMA journal_size_limit = 4194304");
  // Readable by its user only, whoever made the file.
  fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write, ec);
  db_ = std::move(c);
}

// Opens the database on first use, and again after moveAside or a failure has dropped the
// connection.
Connection& Store::connection() {
  if (!db_) openLocked();
  return *db_;
}

// Every use of the database passes through here, one at a time. LedgerStoreBusy means that the
// same call may succeed later, LedgerStoreUnavailable that this store is done with. Only SqlError
// is translated; other exceptions leave unchanged.
void Store::withDatabase(const std::function<void(Connection&)>& work) {
  std::lock_guard lock(mutex_);
  if (problem_) throw LedgerStoreUnavailable(*problem_);
  for (int attempt = 0;; ++attempt) {
    try {
      // connection() is inside the try, so errors while opening are handled like those of the
      // work. When a catch runs, the work's statements and transaction have already been
      // destroyed, and the connection can be closed.
      work(connection());
      return;
    } catch (const SqlError& e) {
      switch (e.kind) {
        case SqlFailure::Damaged:
          moveAside();
          // Set when the damaged file could not be moved: opening again would meet the same file.
          if (problem_) throw LedgerStoreUnavailable(*problem_);
          // What the callers hold from the old file is stale: they take everything up again.
          if (attempt == 0) throw LedgerStoreBusy(e.what());
          throw LedgerStoreUnavailable(e.what());
        case SqlFailure::Busy:
          // The connection is kept and problem_ stays unset, so the next call simply tries again.
          throw LedgerStoreBusy(e.what());
        case SqlFailure::Unusable:
        case SqlFailure::Other:
          // Drops the connection, and with problem_ set below each later call is refused before it
          // reaches the database.
          db_.reset();
          // Keeps a text already set by openLocked, which names the cause more exactly.
          if (!problem_) {
            const bool full = (e.code & 0xff) == SQLITE_FULL;
            problem_ = full ? std::string("O histórico está desligado: o disco está cheio.")
                            : "O histórico está desligado: não foi possível gravar em " + pathToUtf8(file_) + " (" +
                                  e.what() + ").";
          }
          throw LedgerStoreUnavailable(*problem_);
      }
    }
  }
}

// Gives back what putFile stored about each file still present, without its events. The counts
// were capped by bindCount when written, so the casts back to unsigned meet no negative number.
std::vector<StoredLogFile> Store::loadFiles(std::string_view service) {
  std::vector<StoredLogFile> files;
  withDatabase([&](Connection& c) {
    files.clear();
    auto q = c.prepare(
        "SELECT path, account, size, mtime_s, mtime_ns, consumed, unkeyed, model, last_total, project, file_id "
        "FROM log_file WHERE service = ?1 AND present = 1");
    q.bind(1, service);
    while (q.step()) {
      StoredLogFile f;
      f.path = q.text(0);
      f.account = q.text(1);
      f.size = static_cast<std::uint64_t>(q.integer(2));
      f.mtimeSeconds = q.integer(3);
      f.mtimeNanos = static_cast<std::int32_t>(q.integer(4));
      f.consumed = static_cast<std::uint64_t>(q.integer(5));
      f.unkeyed = static_cast<std::uint64_t>(q.integer(6));
      f.model = q.text(7);
      if (!q.isNull(8)) f.lastTotal = static_cast<std::uint64_t>(q.integer(8));
      f.project = q.text(9);
      f.fileId = static_cast<std::uint64_t>(q.integer(10));
      files.push_back(std::move(f));
    }
  });
  return files;
}

std::unique_ptr<LedgerWrite> Store::beginWrite(std::string_view service) {
  return std::make_unique<Write>(*this, std::string(service));
}

// Reads the summed tables, not the events. Days are summed over all accounts from since on, while
// the minutes have a start of their own in slotsSince.
StoredRecentUsage Store::recentUsage(std::string_view service, DayNumber since, DayNumber slotsSince) {
  StoredRecentUsage out;
  withDatabase([&](Connection& c) {
    out = {};
    auto days = c.prepare(
        "SELECT day, model, sum(input_tokens), sum(output_tokens), sum(cache_read_tokens), sum(cache_write_tokens), "
        "sum(cost_usd), sum(cache_saved_usd), max(priced) FROM usage_day WHERE service = ?1 AND day >= ?2 "
        "GROUP BY day, model ORDER BY day, model");
    days.bind(1, service).bind(2, formatDay(since));
    while (days.step()) {
      const auto day = parseDay(days.text(0));
      if (!day) continue;
      StoredDayUsage u;
      u.date = *day;
      u.model = days.text(1);
      u.inputTokens = static_cast<std::uint64_t>(days.integer(2));
      u.outputTokens = static_cast<std::uint64_t>(days.integer(3));
      u.cacheReadTokens = static_cast<std::uint64_t>(days.integer(4));
      u.cacheWriteTokens = static_cast<std::uint64_t>(days.integer(5));
      u.costUsd = days.real(6);
      u.cacheSavedUsd = days.real(7);
      u.priced = days.integer(8) != 0;
      out.days.push_back(std::move(u));
    }
    // The table holds a slot once per model, so the row count is the number of distinct slots: 12
    // rows stand for one hour.
    auto slots = c.prepare(
        "SELECT model, count(*) FROM usage_slot WHERE service = ?1 AND slot >= ?2 GROUP BY model ORDER BY model");
    slots.bind(1, service).bind(2, std::int64_t{slotsSince} * 288);
    while (slots.step()) out.modelSlots.emplace_back(slots.text(0), static_cast<std::uint64_t>(slots.integer(1)));
    // Looks at the service's whole history, not only at the days since the given one.
    auto priced = c.prepare("SELECT EXISTS (SELECT 1 FROM usage_day WHERE service = ?1 AND priced = 1)");
    priced.bind(1, service);
    out.anyPriced = priced.step() && priced.integer(0) != 0;
  });
  return out;
}

void Store::recordLimits(std::string_view service, std::string_view account, const std::vector<UsageWindow>& windows,
                         UtcTime at) {
  if (windows.empty()) return;
  // All windows of one call share this second. As it is part of the key, a second sample of a
  // window within the same second replaces the first.
  const std::int64_t when = unixSeconds(at);
  withDatabase([&](Connection& c) {
    Transaction t(c);
    auto q = c.prepare(
        "INSERT OR REPLACE INTO limit_sample (service, account, window, label, at, used_percent, resets_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    for (const auto& w : windows) {
      q.bind(1, service).bind(2, account).bind(3, w.id).bind(4, w.label).bind(5, when);
      // SQLite turns a NaN into NULL, which the column refuses, and that would undo the samples of
      // all windows in this call.
      q.bind(6, std::isfinite(w.usedPercent) ? w.usedPercent : 0.0);
      if (w.resetsAt) {
        q.bind(7, unixSeconds(*w.resetsAt));
      } else {
        // Clears the reset time left bound by the window before.
        q.bindNull(7);
      }
      q.run();
    }
    // At most once a day, older samples are thinned.
    if (when - lastThinned_ >= 24 * 3600) {
      thinLimitSamples(c);
      lastThinned_ = when;
    }
    t.commit();
  });
}

// Runs inside the caller's transaction and measures age by the store's clock, not by the time of
// the sample being recorded.
void Store::thinLimitSamples(Connection& c) {
  const std::int64_t cutoff = unixSeconds(clock_->utcNow()) - std::chrono::seconds(kFullResolution).count();
  // Of the samples older than full resolution, each window keeps the last of every hour.
  auto q = c.prepare(
      "DELETE FROM limit_sample WHERE at < ?1 AND EXISTS (SELECT 1 FROM limit_sample later "
      "WHERE later.service = limit_sample.service AND later.account = limit_sample.account "
      "AND later.window = limit_sample.window AND later.at > limit_sample.at "
      "AND later.at < (limit_sample.at / 3600 + 1) * 3600)");
  q.bind(1, cutoff);
  q.run();
}

// Reads the slot lists back from the byte form that saveSlots writes; the two must change
// together.
std::vector<StoredSlots> Store::loadSlots(std::string_view service) {
  std::vector<StoredSlots> files;
  withDatabase([&](Connection& c) {
    files.clear();
    auto q = c.prepare("SELECT path, size, mtime_s, mtime_ns, slots FROM activity_file WHERE service = ?1");
    q.bind(1, service);
    while (q.step()) {
      StoredSlots f;
      f.path = q.text(0);
      f.size = static_cast<std::uint64_t>(q.integer(1));
      f.mtimeSeconds = q.integer(2);
      f.mtimeNanos = static_cast<std::int32_t>(q.integer(3));
      const std::string blob = q.blob(4);
      f.slots.resize(blob.size() / 8);
      for (std::size_t i = 0; i < f.slots.size(); ++i) {
        std::uint64_t v = 0;
        // Goes from the last byte to the first, so the first ends up lowest: bytes 1 and 2
        // followed by six zeros give 513. The cast to unsigned char stops bytes above 127 from
        // spreading their sign.
        for (int b = 7; b >= 0; --b) v = (v << 8) | static_cast<unsigned char>(blob[i * 8 + static_cast<std::size_t>(b)]);
        f.slots[i] = static_cast<std::int64_t>(v);
      }
      files.push_back(std::move(f));
    }
  });
  return files;
}

// Replaces the stored row of each given file and then drops the service's rows last modified
// before keepSince, in one transaction. A file given here that is itself older than that is
// dropped too.
void Store::saveSlots(std::string_view service, const std::vector<StoredSlots>& files, std::int64_t keepSince) {
  withDatabase([&](Connection& c) {
    Transaction t(c);
    auto q = c.prepare(
        "INSERT OR REPLACE INTO activity_file (service, path, size, mtime_s, mtime_ns, slots) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    std::string blob;
    for (const auto& f : files) {
      // Eight bytes a slot, least significant first, whatever the machine.
      blob.assign(f.slots.size() * 8, '\0');
      for (std::size_t i = 0; i < f.slots.size(); ++i) {
        // Shifting is done on the unsigned value, so negative slots keep their bits and loadSlots
        // gets them back. 513 is written as 1, 2 and six zeros.
        auto v = static_cast<std::uint64_t>(f.slots[i]);
        for (int b = 0; b < 8; ++b, v >>= 8) blob[i * 8 + static_cast<std::size_t>(b)] = static_cast<char>(v & 0xff);
      }
      q.bind(1, service).bind(2, f.path).bindCount(3, f.size).bind(4, f.mtimeSeconds);
      q.bind(5, std::int64_t{f.mtimeNanos}).bindBlob(6, blob);
      q.run();
    }
    auto old = c.prepare("DELETE FROM activity_file WHERE service = ?1 AND mtime_s < ?2");
    old.bind(1, service).bind(2, keepSince);
    old.run();
    t.commit();
  });
}

// A day's minutes can only grow: with 40 stored, a record of 25 leaves 40 and one of 55 makes it
// 55. Recording the same days again is therefore harmless.
void Store::recordMinutes(std::string_view service, const std::vector<std::pair<std::string, std::uint32_t>>& days) {
  if (days.empty()) return;
  withDatabase([&](Connection& c) {
    Transaction t(c);
    auto q = c.prepare(
        "INSERT INTO activity_day (day, service, account, minutes) VALUES (?1, ?2, '', ?3) "
        "ON CONFLICT (day, service, account) DO UPDATE SET minutes = max(minutes, excluded.minutes)");
    for (const auto& [day, minutes] : days) {
      // A day without activity gets no row, and a row already there keeps its minutes.
      if (minutes == 0) continue;
      q.bind(1, day).bind(2, service).bind(3, std::int64_t{minutes});
      q.run();
    }
    t.commit();
  });
}

}  // namespace meterly::history
