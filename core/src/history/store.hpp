#pragma once
// The history database: every event the ledgers counted (so days whose logs are gone still count, and a
// restart takes each file up where it was left), the minutes of activity per day, and each limit window's
// fill at every successful fetch. One SQLite file in write-ahead-log mode, opened on first use; the schema
// is in docs/HISTORY.md.
//
// What goes wrong is said, never lost: a file that is not a database (or a damaged one) is moved aside and
// a new one started, a database another process holds is waited for and then tried again at the next use,
// and a folder that cannot be written turns the history off with a message while everything else goes on.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/sqlite.hpp"
#include "logs/ledger_store.hpp"
#include "model/snapshot.hpp"
#include "platform/system.hpp"

namespace meterly::history {

// The schema's version: PRAGMA user_version of a database this program wrote.
inline constexpr int kSchemaVersion = 2;
// PRAGMA application_id of the database ("MTRL").
inline constexpr std::int64_t kApplicationId = 0x4D54524C;

// The SQL of one step of the schema: the step that takes a database from `version` - 1 to `version`.
const char* schemaStep(int version);

// $XDG_STATE_HOME/meterly/history.db (~/.local/state) on Linux, %LOCALAPPDATA%\Meterly\history.db on
// Windows; nothing when the system has no such folder.
std::optional<std::filesystem::path> historyFile(const platform::System& system);

// Limit samples older than this are thinned to the last of each hour of each window.
inline constexpr std::chrono::hours kFullResolution{90 * 24};

class Store : public LedgerStore, public ActivityStore {
 public:
  explicit Store(std::filesystem::path file, std::shared_ptr<const platform::Clock> clock = platform::sharedSystemClock(),
                 std::chrono::milliseconds busyWait = std::chrono::seconds(5));
  ~Store() override;

  const std::filesystem::path& file() const { return file_; }

  // The ledgers' side.
  bool usable() const override;
  std::vector<StoredLogFile> loadFiles(std::string_view service) override;
  std::unique_ptr<LedgerWrite> beginWrite(std::string_view service) override;
  StoredRecentUsage recentUsage(std::string_view service, DayNumber since, DayNumber slotsSince) override;

  // One successful fetch: each window's use and reset at `at`.
  void recordLimits(std::string_view service, std::string_view account, const std::vector<UsageWindow>& windows,
                    UtcTime at);
  // The activity tracker's side. Minutes are kept per service (the tracker counts a five-minute slot once
  // across all of a service's logins), and a day keeps the most it was ever given, so logs that are gone
  // take nothing away.
  std::vector<StoredSlots> loadSlots(std::string_view service) override;
  void saveSlots(std::string_view service, const std::vector<StoredSlots>& files, std::int64_t keepSince) override;
  void recordMinutes(std::string_view service, const std::vector<std::pair<std::string, std::uint32_t>>& days) override;

  // Why the history is off, while it is.
  std::optional<std::string> problem() const;
  // What happened to the file that the user should hear once (a damaged one moved aside); cleared by taking.
  std::optional<std::string> takeNotice();

  // Runs `work` with the open database under the store's lock; failures are handled as for every use
  // (a damaged file moved aside, a busy one reported as LedgerStoreBusy, an unusable one turning the
  // history off and reported as LedgerStoreUnavailable).
  void withDatabase(const std::function<void(Connection&)>& work);

  // Open the database now (the commands do, to report a problem before they print).
  bool open();

  // Called inside a ledger's write at "events-written" (in the transaction, before it commits) and
  // "committed"; the kill tests stop the process there.
  void setWriteHook(std::function<void(const char* point)> hook) { writeHook_ = std::move(hook); }

 private:
  class Write;
  Connection& connection();
  void openLocked();
  void moveAside();
  void thinLimitSamples(Connection& c);

  const std::filesystem::path file_;
  const std::shared_ptr<const platform::Clock> clock_;
  const std::chrono::milliseconds busyWait_;
  mutable std::mutex mutex_;
  std::unique_ptr<Connection> db_;
  std::optional<std::string> problem_;
  std::optional<std::string> notice_;
  std::int64_t lastThinned_ = 0;
  std::function<void(const char*)> writeHook_;
};

}  // namespace meterly::history
