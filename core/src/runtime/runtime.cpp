#include "runtime/runtime.hpp"

#include <stdexcept>

namespace meterly {

Runtime::Runtime(platform::System& system, const platform::Clock& clock, std::shared_ptr<HttpClient> http)
    : system_(system),
      clock_(clock),
      http_(std::move(http)),
      logsReadHook_(std::make_shared<LogsReadHook>()),
      activity_(std::make_shared<ActivityTracker>(clock)),
      claudeLedger_(std::make_shared<ProviderLedger>(LedgerKind::Claude, clock, logsReadHook_, activity_)),
      codexLedger_(std::make_shared<ProviderLedger>(LedgerKind::Codex, clock, logsReadHook_, activity_)),
      fonts_(system) {}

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
