// `meterly status`: one refresh of the enabled services, without a desktop, printed for a person or as the
// JSON list the popover receives.
#include <chrono>
#include <cstdio>
#include <ostream>
#include <thread>

#include "app_state.hpp"
#include "commands.hpp"
#include "console_text.hpp"
#include "host/headless_host.hpp"
#include "platform/local_time.hpp"
#include "model/pace.hpp"
#include "model/provider_registry.hpp"
#include "net/http.hpp"
#include "logs/ledger.hpp"
#include "refresh.hpp"
#include "render/widget.hpp"
#include "settings/settings.hpp"
#include "tray_summary.hpp"

namespace meterly::app {
namespace {

using namespace std::chrono_literals;

std::string statusText(SnapshotStatus status) {
  switch (status) {
    case SnapshotStatus::Ok: return "ok";
    case SnapshotStatus::Stale: return "desatualizado";
    case SnapshotStatus::Error: return "erro";
    case SnapshotStatus::Unconfigured: return "não configurado";
  }
  return "";
}

// "14:05" in the machine's local time.
std::string localClockTime(UtcTime t) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  const std::int64_t local = seconds + systemUtcOffset(seconds);
  const std::int64_t ofDay = local - floorDiv(local, 86400) * 86400;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d", static_cast<int>(ofDay / 3600), static_cast<int>(ofDay / 60 % 60));
  return buf;
}

// The meter's percentage in the tray's colours of its alert level: green, amber, red.
std::string colouredPercent(double percent, bool colour) {
  const std::string text = shell::roundedPercent(percent) + "%";
  if (!colour) return text;
  static constexpr const char* kColours[] = {"\x1b[32m", "\x1b[33m", "\x1b[31m"};
  return kColours[shell::alertLevel(percent)] + text + "\x1b[0m";
}

void printSnapshot(std::ostream& out, const Snapshot& s, UtcTime now, bool colour) {
  out << printable(s.name);
  if (s.plan) out << " · " << printable(*s.plan);
  out << " · " << statusText(s.status);
  if (s.status == SnapshotStatus::Stale) out << " (dados das " << localClockTime(s.updatedAt) << ")";
  out << '\n';
  if (s.message) out << "  " << printable(*s.message) << '\n';
  for (const auto& w : s.windows) {
    std::string line = "  " + printable(w.label) + ": " + colouredPercent(w.usedPercent, colour);
    if (w.resetsAt) {
      const std::string countdown = formatCountdown(*w.resetsAt, now);
      line += countdown == "agora" ? " · renova agora" : " · renova em " + countdown;
    }
    out << line << '\n';
    // The pace as of the reading, written at the present moment.
    if (const auto pace = windowPace(w, s.updatedAt)) {
      if (const auto paceText = paceLine(w, *pace, now)) out << "    " << *paceText << '\n';
    }
  }
  if (s.status == SnapshotStatus::Unconfigured) {
    out << '\n';  // nothing was read for a service without a login
    return;
  }
  if (s.readingLogs) out << "  tokens: ainda lendo os registros…\n";
  if (s.tokens) {
    const bool priced = s.tokens->priced;
    printTotals(out, "tokens hoje:    ", s.tokens->today, priced);
    printTotals(out, "tokens 7 dias:  ", s.tokens->last7Days, priced);
    printTotals(out, "tokens 30 dias: ", s.tokens->last30Days, priced);
  }
  if (s.activity) {
    out << "  atividade: hoje " << minutesText(s.activity->todayMinutes) << ", 7 dias "
        << minutesText(s.activity->weekMinutes) << '\n';
  }
  out << '\n';
}

// Log reads that outlasted the refresh are waited for this long in all, as a service's refresh is bounded
// in the app; a read still going then is reported as such ("ainda lendo os registros").
constexpr auto kLogReadBound = 60s;

// Waits for the first log reads that outlasted the refresh, showing how far they got.
void awaitLogReads(shell::AppState& app, bool errIsTerminal) {
  const auto deadline = std::chrono::steady_clock::now() + kLogReadBound;
  for (const auto& s : app.snapshotsCopy()) {
    if (!s.readingLogs) continue;
    ProviderLedger* ledger = app.runtime().ledgerFor(s.id);
    if (!ledger) continue;
    Progress progress(errIsTerminal, std::string(s.name), &ledger->progress());
    while (ledger->readInProgress() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  }
  shell::takeLatestTokens(app);
  shell::activityFollowUpRound(app);
}

// What happened to the history, once: a damaged file moved aside, or the history turned off.
void historyNotices(Runtime& runtime, std::ostream& err) {
  history::Store* store = runtime.history();
  if (!store) return;
  if (auto notice = store->takeNotice()) err << "meterly: " << *notice << '\n';
  if (auto problem = store->problem()) err << "meterly: " << *problem << '\n';
}

}  // namespace

int runStatus(Runtime& runtime, std::span<const std::string_view> args, std::ostream& out,
              std::ostream& err, bool outIsTerminal, bool errIsTerminal) {
  platform::System& system = runtime.system();
  const auto json = jsonOption("status", args, err);
  if (!json) return 2;
  auto integration = makeOsIntegration(system);
  SettingsStore store(system, *integration);
  Settings settings = store.loadSettings();
  bool enabledAny = false;
  for (const auto& spec : ProviderRegistry::all()) {
    for (const auto& id : settings.enabled) enabledAny = enabledAny || id == spec.id;
  }
  if (!enabledAny) {
    settings.enabled.clear();
    for (const auto& spec : ProviderRegistry::all()) settings.enabled.emplace_back(spec.id);
  }

  shell::HeadlessHost host;
  shell::ShellDeps deps{runtime.shared_from_this(), shell::realSleep(), {}, std::chrono::seconds(4), store,
                        *integration};
  deps.dispatch.adapters = defaultAdapters();
  shell::AppState app(host, std::move(deps), settings);

  shell::runRefresh(app);
  awaitLogReads(app, errIsTerminal);
  const std::vector<Snapshot> list = app.snapshotsCopy();

  if (*json) {
    out << encodeSnapshots(list) << '\n';
    historyNotices(runtime, err);
    return 0;
  }
  if (!enabledAny) out << "Nenhum serviço ligado nas configurações: consultando os cinco.\n\n";
  const UtcTime now = runtime.clock().utcNow();
  const auto noColour = system.env("NO_COLOR");
  const bool colour = outIsTerminal && (!noColour || noColour->empty());
  for (const auto& s : list) printSnapshot(out, s, now, colour);
  historyNotices(runtime, err);
  return 0;
}

}  // namespace meterly::app
