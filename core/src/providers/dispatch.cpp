#include "providers/dispatch.hpp"

#include <future>
#include <memory>
#include <thread>

#include "providers/antigravity/antigravity.hpp"
#include "providers/claude/claude.hpp"
#include "providers/grok/grok.hpp"
#include "providers/codex/codex.hpp"
#include "providers/kimi/kimi.hpp"

namespace meterly {

bool laterLoginWins(const std::optional<std::int64_t>& chosenExpiry, const std::optional<std::int64_t>& laterExpiry) {
  if (!chosenExpiry) return true;
  return laterExpiry && *laterExpiry >= *chosenExpiry;
}

std::array<Adapter, 5> defaultAdapters() {
  return {Adapter(fetchClaude), Adapter(fetchCodex), Adapter(fetchAntigravity), Adapter(fetchGrok), Adapter(fetchKimi)};
}

namespace {

// Everything a running adapter touches that the dispatch does not own for the process's life: shared so
// that an abandoned adapter finishing late still finds it.
struct Branch {
  Branch(platform::System& system, HttpClient& http, const platform::Clock& clock, std::vector<Source> s)
      : sources(std::move(s)), context{system, http, clock, stop.get_token()} {}
  std::stop_source stop;
  std::vector<Source> sources;
  RefreshContext context;
  std::promise<Snapshot> result;
};

}  // namespace

std::vector<Snapshot> dispatchProviders(const Settings& settings, platform::System& system, HttpClient& http,
                                        const platform::Clock& clock, const DispatchOptions& options) {
  struct Running {
    const ProviderSpec* spec;
    std::future<Snapshot> result;
    std::shared_ptr<Branch> branch;
    std::chrono::steady_clock::time_point deadline;
  };
  std::vector<Running> running;
  const auto specs = ProviderRegistry::all();
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const ProviderSpec& spec = specs[i];
    bool enabled = false;
    for (const auto& id : settings.enabled) enabled = enabled || id == spec.id;
    // Folders are resolved for every service up front, enabled or not.
    std::vector<Source> sources = resolve_sources(system, settings.sources, spec);
    if (!enabled) continue;
    auto branch = std::make_shared<Branch>(system, http, clock, std::move(sources));
    branch->context.logWait = options.logWait;
    Running r{&spec, branch->result.get_future(), branch, std::chrono::steady_clock::now() + options.timeout};
    const Adapter adapter = options.adapters[i];
    std::thread([branch, adapter, &spec] {
      Snapshot snapshot = newSnapshot(spec, branch->context.clock);
      try {
        if (adapter) {
          snapshot = adapter(branch->sources, branch->context);
        } else {
          snapshot.status = SnapshotStatus::Error;
          snapshot.message = "Ainda não suportado nesta versão do Meterly.";
        }
      } catch (...) {
        snapshot = newSnapshot(spec, branch->context.clock);
        snapshot.status = SnapshotStatus::Error;
        snapshot.message = "Falha inesperada ao consultar o serviço.";
      }
      branch->result.set_value(std::move(snapshot));
    }).detach();
    running.push_back(std::move(r));
  }

  std::vector<Snapshot> out;
  for (auto& r : running) {
    if (r.result.wait_until(r.deadline) == std::future_status::ready) {
      out.push_back(r.result.get());
      continue;
    }
    // Abandoned: the adapter is told to stop and its late result is dropped with the shared branch.
    r.branch->stop.request_stop();
    Snapshot timedOut = newSnapshot(*r.spec, clock);
    timedOut.status = SnapshotStatus::Error;
    timedOut.message = std::string(kTimeoutMessage);
    out.push_back(std::move(timedOut));
  }
  return out;
}

}  // namespace meterly
