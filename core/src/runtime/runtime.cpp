/*
 * Wires the process-wide objects together and hands them out. Both ledgers share one clock, hook
 * and tracker, and enableHistory later gives all three the same store. startAdapter and
 * adapterEnded pair around a per-service flag: a true result must be followed by adapterEnded, or
 * that service stays blocked.
 */
#include "runtime/runtime.hpp"

#include <stdexcept>

namespace meterly {

// The parameters are moved from, so later initialisers read the members clock_ and system_, which
// are declared earlier.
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

void Runtime::enableHistory(std::shared_ptr<history::Store> store) {
  history_ = std::move(store);
  claudeLedger_->setStore(history_);
  codexLedger_->setStore(history_);
  activity_->setStore(history_);
}

history::Store* enableUserHistory(Runtime& runtime) {
  // The match is exact: unset or "OFF" leaves history on.
  if (runtime.system().env("METERLY_HISTORY") == std::optional<std::string>("off")) return nullptr;
  const auto file = history::historyFile(runtime.system());
  if (!file) return nullptr;
  runtime.enableHistory(std::make_shared<history::Store>(*file, runtime.sharedClock()));
  return runtime.history();
}

bool Runtime::startAdapter(std::size_t service) {
  if (service >= adapterRunning_.size()) throw std::out_of_range("no such service");
  // One atomic step: of two simultaneous calls on a clear flag, just one gets true.
  return !adapterRunning_[service].exchange(true);
}

void Runtime::adapterEnded(std::size_t service) {
  // Index 8 is ignored here, while startAdapter throws on it.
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
