#pragma once
// The provider dispatch: one call fetches every enabled service's limits. Each adapter runs on its own
// thread, bounded by a time-out; an adapter that does not finish in time is abandoned (its stop token is set
// so that it kills what it started) and its service gets the time-out snapshot, without holding back the rest.
#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

#include "model/snapshot.hpp"
#include "discovery/sources.hpp"
#include "platform/http.hpp"
#include "platform/system.hpp"
#include "settings/settings.hpp"

namespace meterly {

class Runtime;

// What an adapter works with: the runtime's seams, its ledgers and back-off. The dispatch keeps the runtime
// alive until every adapter ends, abandoned ones included.
struct RefreshContext {
  explicit RefreshContext(Runtime& runtime, std::stop_token stop = {},
                          std::chrono::milliseconds logWait = std::chrono::seconds(5));
  Runtime& runtime;
  platform::System& system;
  HttpClient& http;
  const platform::Clock& clock;
  std::stop_token stop;  // requested when the dispatch gives up on the adapter
  std::chrono::milliseconds logWait;
};

using Adapter = std::function<Snapshot(const std::vector<Source>&, RefreshContext&)>;

struct DispatchOptions {
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
  std::chrono::milliseconds logWait = std::chrono::seconds(5);
  // One adapter per registry row, in registry order; an empty one reports the service as not yet supported.
  std::array<Adapter, 5> adapters;
};

// The adapters of this build, in registry order.
std::array<Adapter, 5> defaultAdapters();

// One enabled service's outcome: its snapshot, and the login folders its adapter used (nothing when the
// service did not answer in time, the lookup of its folders included), for the activity scan to reuse.
struct DispatchedService {
  Snapshot snapshot;
  std::optional<std::vector<Source>> sources;
};

// The enabled services (exact ids from `settings.enabled`) in registry order. Never fails. Each service's
// folders are looked up inside its own bound, so a hung WSL share holds back only that service.
// The runtime must be owned by a shared pointer: an abandoned adapter holds it until it ends.
std::vector<DispatchedService> dispatchServices(const Settings& settings, Runtime& runtime, const DispatchOptions& options);

// The snapshots of dispatchServices.
std::vector<Snapshot> dispatchProviders(const Settings& settings, Runtime& runtime, const DispatchOptions& options);

inline constexpr std::string_view kTimeoutMessage = "Não respondeu em 60 s (o WSL pode estar travado).";

}  // namespace meterly
