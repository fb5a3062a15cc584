#include "providers/dispatch.hpp"

#include <future>
#include <memory>

#include "runtime/runtime.hpp"
#include "util/background.hpp"

#include "providers/antigravity/antigravity.hpp"
#include "providers/claude/claude.hpp"
#include "providers/grok/grok.hpp"
#include "providers/codex/codex.hpp"
#include "providers/kimi/kimi.hpp"

namespace meterly {

std::array<Adapter, 5> defaultAdapters() {
  return {Adapter(fetchClaude), Adapter(fetchCodex), Adapter(fetchAntigravity), Adapter(fetchGrok), Adapter(fetchKimi)};
}

RefreshContext::RefreshContext(Runtime& r, std::stop_token s, std::chrono::milliseconds wait)
    : runtime(r), system(r.system()), http(r.http()), clock(r.clock()), stop(std::move(s)), logWait(wait) {}

std::vector<DispatchedService> dispatchServices(const Settings& settings, Runtime& runtime, const DispatchOptions& options) {
  struct Running {
    const ProviderSpec* spec;
    std::future<DispatchedService> result;
    std::shared_ptr<std::stop_source> stop;
    std::chrono::steady_clock::time_point deadline;
  };
  std::vector<Running> running;
  const auto specs = ProviderRegistry::all();
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const ProviderSpec& spec = specs[i];
    bool enabled = false;
    for (const auto& id : settings.enabled) enabled = enabled || id == spec.id;
    if (!enabled) continue;
    // The service's last adapter is still stuck (a hung share): this refresh starts no other beside it, so
    // threads never pile up while it hangs; the service gets the time-out at once.
    if (!runtime.startAdapter(i)) {
      running.push_back({&spec, {}, nullptr, {}});
      continue;
    }
    // The slot is the started adapter's from here; until its thread runs, a failure gives it back.
    struct Slot {
      Runtime& runtime;
      std::size_t service;
      bool handedOn = false;
      ~Slot() {
        if (!handedOn) runtime.adapterEnded(service);
      }
    } slot{runtime, i};
    auto stop = std::make_shared<std::stop_source>();
    // The adapter owns what it touches: the runtime (shared), the pinned folders and its stop token. The
    // folders are looked up on the adapter's own thread, inside its bound.
    auto work = [self = runtime.shared_from_this(), adapter = options.adapters[i], &spec, i,
                 pinned = settings.sources, token = stop->get_token(), wait = options.logWait] {
      struct Ended {
        Runtime& runtime;
        std::size_t service;
        ~Ended() { runtime.adapterEnded(service); }
      } ended{*self, i};
      RefreshContext context(*self, token, wait);
      DispatchedService out{newSnapshot(spec, context.clock), std::nullopt};
      try {
        out.sources = resolveSources(self->system(), pinned, spec);
        if (adapter) {
          out.snapshot = adapter(*out.sources, context);
          keepWindowsWithinBound(out.snapshot);
        } else {
          out.snapshot.status = SnapshotStatus::Error;
          out.snapshot.message = "Ainda não suportado nesta versão do Meterly.";
        }
      } catch (...) {
        out.snapshot = newSnapshot(spec, context.clock);
        out.snapshot.status = SnapshotStatus::Error;
        out.snapshot.message = "Falha inesperada ao consultar o serviço.";
      }
      return out;
    };
    std::future<DispatchedService> result = runDetached(std::move(work));
    slot.handedOn = true;
    running.push_back({&spec, std::move(result), std::move(stop), std::chrono::steady_clock::now() + options.timeout});
  }

  std::vector<DispatchedService> out;
  for (auto& r : running) {
    if (r.result.valid() && r.result.wait_until(r.deadline) == std::future_status::ready) {
      out.push_back(r.result.get());
      continue;
    }
    // Abandoned: the adapter is told to stop and its late result is dropped.
    if (r.stop) r.stop->request_stop();
    Snapshot timedOut = newSnapshot(*r.spec, runtime.clock());
    timedOut.status = SnapshotStatus::Error;
    timedOut.message = std::string(kTimeoutMessage);
    out.push_back({std::move(timedOut), std::nullopt});
  }
  return out;
}

std::vector<Snapshot> dispatchProviders(const Settings& settings, Runtime& runtime, const DispatchOptions& options) {
  std::vector<Snapshot> snapshots;
  for (auto& service : dispatchServices(settings, runtime, options)) snapshots.push_back(std::move(service.snapshot));
  return snapshots;
}

}  // namespace meterly
