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

std::vector<Snapshot> dispatchProviders(const Settings& settings, Runtime& runtime, const DispatchOptions& options) {
  struct Running {
    const ProviderSpec* spec;
    std::future<Snapshot> result;
    std::shared_ptr<std::stop_source> stop;
    std::chrono::steady_clock::time_point deadline;
  };
  std::vector<Running> running;
  const auto specs = ProviderRegistry::all();
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const ProviderSpec& spec = specs[i];
    bool enabled = false;
    for (const auto& id : settings.enabled) enabled = enabled || id == spec.id;
    // Folders are resolved for every service up front, enabled or not.
    std::vector<Source> sources = resolveSources(runtime.system(), settings.sources, spec);
    if (!enabled) continue;
    auto stop = std::make_shared<std::stop_source>();
    // The adapter owns what it touches: the runtime (shared), its sources and its stop token.
    auto result = runDetached([self = runtime.shared_from_this(), adapter = options.adapters[i], &spec,
                               sources = std::move(sources), token = stop->get_token(), wait = options.logWait] {
      RefreshContext context(*self, token, wait);
      Snapshot snapshot = newSnapshot(spec, context.clock);
      try {
        if (adapter) {
          snapshot = adapter(sources, context);
        } else {
          snapshot.status = SnapshotStatus::Error;
          snapshot.message = "Ainda não suportado nesta versão do Meterly.";
        }
      } catch (...) {
        snapshot = newSnapshot(spec, context.clock);
        snapshot.status = SnapshotStatus::Error;
        snapshot.message = "Falha inesperada ao consultar o serviço.";
      }
      return snapshot;
    });
    running.push_back({&spec, std::move(result), std::move(stop), std::chrono::steady_clock::now() + options.timeout});
  }

  std::vector<Snapshot> out;
  for (auto& r : running) {
    if (r.result.wait_until(r.deadline) == std::future_status::ready) {
      out.push_back(r.result.get());
      continue;
    }
    // Abandoned: the adapter is told to stop and its late result is dropped.
    r.stop->request_stop();
    Snapshot timedOut = newSnapshot(*r.spec, runtime.clock());
    timedOut.status = SnapshotStatus::Error;
    timedOut.message = std::string(kTimeoutMessage);
    out.push_back(std::move(timedOut));
  }
  return out;
}

}  // namespace meterly
