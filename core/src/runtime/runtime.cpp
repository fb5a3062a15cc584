/*
 * Builds the process-wide objects and hands both ledgers the same clock, read hook and activity
 * tracker. The adapter flags are atomics, so a slot can be claimed on one thread and given back on
 * another without a lock.
 */
#include "runtime/runtime.hpp"

#include <stdexcept>

namespace meterly {

// Members are built in declaration order, so clock_ already holds the moved-in pointer when the
// tracker and the ledgers receive it.
Runtime::Runtime(std::shared_ptr<platform::System> system, std::shared_ptr<const platform::Clock> clock,
                 std::shared_ptr<HttpClient> http)
    : system_(std::move(system)),
      clock_(std::move(clock)),
      http_(std::move(http)),
      logsReadHook_(std::make_shared<LogsReadHook>()),
      activity_(std::make_shared<ActivityTracker>(clock_)),
      claudeLedger_(std::make_shared<ProviderLedger>(LedgerKind::Claude, clock_, logsReadHook_, activity_)),
      codexLedger_(std::make_shared<ProviderLedger>(LedgerKind::Codex, clock_, logsReadHook_, activity_)),
      fonts_(*system_) {}

bool Runtime::startAdapter(std::size_t service) {
  if (service >= adapterRunning_.size()) throw std::out_of_range("no such service");
  // The exchange sets the flag and returns its old value in one step, so of two simultaneous
  // callers only one gets true.
  return !adapterRunning_[service].exchange(true);
}

void Runtime::adapterEnded(std::size_t service) {
  if (service < adapterRunning_.size()) adapterRunning_[service].store(false);
}

HttpClient& Runtime::http() const {
  if (!http_) throw std::logic_error("this runtime has no HTTPS client");
  return *http_;
}

ProviderLedger* Runtime::ledgerFor(std::string_view providerId) const {
  if (providerId == claudeLedger_->providerId()) return claudeLedger_.get();
  if (providerId == codexLedger_->providerId()) return codexLedger_.get();
  return nullptr;
}

}  // namespace meterly
