#pragma once
// Everything that lives for the whole process and is shared by the commands, the shell and background work:
// the system and clock seams, the HTTPS client, the Claude back-off, the token ledgers, the activity
// tracker, the logs-read hook and the widget's fonts. main() makes one; each test makes its own, so tests
// share no state. Work that outlives its caller (a log read, an adapter the dispatch abandoned) holds the
// runtime, and the runtime its seams, by shared pointer, so nothing they touch goes away under them.
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "history/store.hpp"
#include "logs/activity.hpp"
#include "logs/ledger.hpp"
#include "platform/http.hpp"
#include "platform/system.hpp"
#include "render/fonts.hpp"
#include "util/guarded.hpp"

namespace meterly {

// Until when Claude's usage endpoint asked not to be asked again after a 429 (monotonic time). The Claude
// adapter sets and reads it; the runtime holds it, so it outlives each refresh.
using ClaudeBackoff = Guarded<std::optional<std::chrono::steady_clock::time_point>>;

class Runtime : public std::enable_shared_from_this<Runtime> {
 public:
  // The runtime owns its seams with whoever else holds them (a test, the process). `http` may be empty for
  // work that sends no request (listing logins, reading logs).
  Runtime(std::shared_ptr<platform::System> system, std::shared_ptr<const platform::Clock> clock,
          std::shared_ptr<HttpClient> http);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  platform::System& system() const { return *system_; }
  const std::shared_ptr<platform::System>& sharedSystem() const { return system_; }
  const platform::Clock& clock() const { return *clock_; }
  const std::shared_ptr<const platform::Clock>& sharedClock() const { return clock_; }
  // The HTTPS client; throws std::logic_error in a runtime made without one.
  HttpClient& http() const;
  std::shared_ptr<HttpClient> sharedHttp() const { return http_; }

  ClaudeBackoff& claudeBackoff() { return claudeBackoff_; }

  // One adapter in flight per service (its registry index): false while the last one started is still
  // running, abandoned or not; adapterEnded lets the next one start.
  bool startAdapter(std::size_t service);
  void adapterEnded(std::size_t service);
  // The ledgers of "claude" and "codex"; nullptr for other ids.
  ProviderLedger* ledgerFor(std::string_view providerId) const;
  ActivityTracker& activity() const { return *activity_; }
  // The history database the ledgers keep their counts in, the limit samples and the activity go to; set
  // once, before any read starts (the program does; tests that do not count in memory only).
  void enableHistory(std::shared_ptr<history::Store> store);
  history::Store* history() const { return history_.get(); }
  LogsReadHook& logsReadHook() const { return *logsReadHook_; }
  FontSet& fonts() { return fonts_; }

 private:
  const std::shared_ptr<platform::System> system_;
  const std::shared_ptr<const platform::Clock> clock_;
  std::array<std::atomic<bool>, 8> adapterRunning_{};
  const std::shared_ptr<HttpClient> http_;
  ClaudeBackoff claudeBackoff_;
  const std::shared_ptr<LogsReadHook> logsReadHook_;
  const std::shared_ptr<ActivityTracker> activity_;  // before the ledgers, which hand it what they read
  const std::shared_ptr<ProviderLedger> claudeLedger_;
  const std::shared_ptr<ProviderLedger> codexLedger_;
  std::shared_ptr<history::Store> history_;
  FontSet fonts_;
};

// Gives the runtime the user's history database (history::historyFile), unless METERLY_HISTORY is "off";
// returns it, or nothing.
history::Store* enableUserHistory(Runtime& runtime);

}  // namespace meterly
