// `meterly logs`: reads every service's session logs to the end and prints what the ledger makes of them.
#include <ostream>

#include "commands.hpp"
#include "console_text.hpp"
#include "discovery/sources.hpp"
#include "logs/ledger.hpp"
#include "settings/settings.hpp"

namespace meterly::app {

// Picks the services, then reads each one's tokens and activity in turn before printing it. Text
// goes out service by service, while JSON is collected and written once at the end. When
// errIsTerminal is false, Progress starts no thread, so redirected errors get no cursor codes.
int runLogs(Runtime& runtime, std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
            bool errIsTerminal) {
  platform::System& system = runtime.system();
  const auto json = jsonOption("logs", args, err);
  if (!json) return 2;
  auto integration = makeOsIntegration(system);
  const Settings settings = SettingsStore(system, *integration).loadSettings();

  std::vector<const ProviderSpec*> services;
  // Walking the registry outside and the settings inside gives registry order, drops unknown ids
  // and, through the break, lists a repeated id once.
  for (const auto& spec : ProviderRegistry::all()) {
    for (const auto& id : settings.enabled) {
      if (id == spec.id) {
        services.push_back(&spec);
        break;
      }
    }
  }
  // Kept before the list is filled, since the notice below needs to know that it was empty.
  // Enabled ids that match no service also lead here.
  const bool all = services.empty();
  if (all) {
    for (const auto& spec : ProviderRegistry::all()) services.push_back(&spec);
  }

  Json list = Json::array();
  // Left out with --json, where the output must hold nothing but the array.
  if (!*json && all) out << "Nenhum serviço ligado nas configurações: lendo os cinco.\n\n";
  for (const ProviderSpec* spec : services) {
    const auto sources = resolveSources(system, settings.sources, *spec);
    std::optional<TokenSummary> tokens;
    if (ProviderLedger* ledger = runtime.ledgerFor(spec->id)) {
      // Lives only for this block: its destructor joins the thread and clears the progress line
      // before any results are printed.
      Progress progress(errIsTerminal, std::string(spec->name), &ledger->progress());
      tokens = ledger->readNow(sources);
    }
    std::optional<ActivitySummary> activity;
    {
      Progress progress(errIsTerminal, std::string(spec->name), nullptr);
      activity = runtime.activity().scanNow(spec->id, sources);
    }
    if (*json) {
      Json entry = Json::object();
      entry["id"] = spec->id;
      // A service without a ledger keeps the key, with null as its value.
      entry["tokens"] = tokens ? toJson(*tokens) : Json(nullptr);
      entry["activity"] = activity ? toJson(*activity) : Json(nullptr);
      list.push_back(std::move(entry));
      continue;
    }
    out << spec->name << '\n';
    // Checked after the JSON branch, so a service without folders still gets its JSON entry.
    if (sources.empty()) {
      out << "  nenhuma pasta com login encontrada. " << spec->installHint << "\n\n";
      continue;
    }
    out << "  pastas: ";
    for (std::size_t i = 0; i < sources.size(); ++i) out << (i ? ", " : "") << printable(sources[i].label) << " (" << printable(sources[i].display) << ")";
    out << '\n';
    if (tokens) {
      printTotals(out, "hoje:    ", tokens->today, tokens->priced);
      printTotals(out, "7 dias:  ", tokens->last7Days, tokens->priced);
      printTotals(out, "30 dias: ", tokens->last30Days, tokens->priced);
      if (!tokens->models.empty()) out << "  modelos (7 dias):\n";
      for (const auto& m : tokens->models) {
        out << "    " << (m.model.empty() ? "(sem nome)" : printable(m.model)) << ": " << grouped(total(m.tokens)) << " tokens";
        if (m.priced) out << " · " << usd(m.tokens.costUsd);
        out << " · " << minutesText(m.minutes) << '\n';
      }
    }
    if (activity) {
      out << "  atividade: hoje " << minutesText(activity->todayMinutes) << ", 7 dias "
          << minutesText(activity->weekMinutes) << '\n';
    }
    out << '\n';
  }
  if (*json) out << dumpCompact(list) << '\n';
  return 0;
}

}  // namespace meterly::app
