// `meterly logs`: reads every service's session logs to the end and prints what the ledger makes of them.
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <thread>

#include "activity/activity.hpp"
#include "commands.hpp"
#include "lib/sources.hpp"
#include "providers/ledger/ledger.hpp"
#include "settings/settings.hpp"

namespace meterly::app {
namespace {

// 1234567 -> "1.234.567" (pt-BR grouping).
std::string grouped(std::uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i && (digits.size() - i) % 3 == 0) out.push_back('.');
    out.push_back(digits[i]);
  }
  return out;
}

std::string usd(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "$%.2f", v);
  return buf;
}

std::string minutesText(std::uint32_t m) {
  if (m < 60) return std::to_string(m) + " min";
  return std::to_string(m / 60) + " h " + std::to_string(m % 60) + " min";
}

std::uint64_t total(const TokenTotals& t) {
  return t.inputTokens + t.outputTokens + t.cacheReadTokens + t.cacheWriteTokens;
}

void printTotals(std::ostream& out, const char* label, const TokenTotals& t, bool priced) {
  out << "  " << label << grouped(total(t)) << " tokens (entrada " << grouped(t.inputTokens) << ", saída "
      << grouped(t.outputTokens) << ", cache lido " << grouped(t.cacheReadTokens) << ", cache gravado "
      << grouped(t.cacheWriteTokens) << ")";
  if (priced) out << " · " << usd(t.costUsd) << ", cache poupou " << usd(t.cacheSavedUsd);
  out << '\n';
}

// Shows on standard error what a long first read has done so far; silent for reads that end quickly.
class Progress {
 public:
  Progress(bool enabled, std::string name, LedgerProgress* counters)
      : enabled_(enabled), name_(std::move(name)), counters_(counters) {
    if (enabled_) thread_ = std::thread([this] { run(); });
  }
  ~Progress() {
    if (!enabled_) return;
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
    if (shown_) std::fputs("\r\x1b[K", stderr);
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    if (cv_.wait_for(lock, std::chrono::milliseconds(700), [this] { return done_; })) return;
    while (!done_) {
      shown_ = true;
      if (counters_) {
        std::fprintf(stderr, "\r\x1b[Klendo registros do %s: %llu arquivos, %.0f MB", name_.c_str(),
                     static_cast<unsigned long long>(counters_->filesSeen.load()),
                     static_cast<double>(counters_->bytesRead.load()) / 1e6);
      } else {
        std::fprintf(stderr, "\r\x1b[Kcontando atividade do %s…", name_.c_str());
      }
      std::fflush(stderr);
      cv_.wait_for(lock, std::chrono::milliseconds(200), [this] { return done_; });
    }
  }

  bool enabled_;
  std::string name_;
  LedgerProgress* counters_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  bool shown_ = false;
};

}  // namespace

int runLogs(platform::System& system, std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
            bool errIsTerminal) {
  bool json = false;
  for (auto arg : args) {
    if (arg == "--json") {
      json = true;
    } else {
      err << "meterly logs: opção desconhecida: " << arg << "\nuso: meterly logs [--json]\n";
      return 2;
    }
  }
  auto integration = makeHostIntegration(system);
  const Settings settings = SettingsStore(system, *integration).loadSettings();

  std::vector<const ProviderSpec*> services;
  for (const auto& spec : ProviderRegistry::all()) {
    for (const auto& id : settings.enabled) {
      if (id == spec.id) {
        services.push_back(&spec);
        break;
      }
    }
  }
  const bool all = services.empty();
  if (all) {
    for (const auto& spec : ProviderRegistry::all()) services.push_back(&spec);
  }

  Json list = Json::array();
  if (!json && all) out << "Nenhum serviço ligado nas configurações: lendo os cinco.\n\n";
  for (const ProviderSpec* spec : services) {
    const auto sources = resolve_sources(system, settings.sources, *spec);
    std::optional<TokenSummary> tokens;
    if (ProviderLedger* ledger = ledgerFor(spec->id)) {
      Progress progress(errIsTerminal, std::string(spec->name), &ledger->progress());
      tokens = ledger->readNow(sources);
    }
    std::optional<ActivitySummary> activity;
    {
      Progress progress(errIsTerminal, std::string(spec->name), nullptr);
      activity = activityTracker().scanNow(spec->id, sources);
    }
    if (json) {
      Json entry = Json::object();
      entry["id"] = spec->id;
      entry["tokens"] = tokens ? toJson(*tokens) : Json(nullptr);
      entry["activity"] = activity ? toJson(*activity) : Json(nullptr);
      list.push_back(std::move(entry));
      continue;
    }
    out << spec->name << '\n';
    if (sources.empty()) {
      out << "  nenhuma pasta com login encontrada. " << spec->installHint << "\n\n";
      continue;
    }
    out << "  pastas: ";
    for (std::size_t i = 0; i < sources.size(); ++i) out << (i ? ", " : "") << sources[i].label << " (" << sources[i].display << ")";
    out << '\n';
    if (tokens) {
      printTotals(out, "hoje:    ", tokens->today, tokens->priced);
      printTotals(out, "7 dias:  ", tokens->last7Days, tokens->priced);
      printTotals(out, "30 dias: ", tokens->last30Days, tokens->priced);
      if (!tokens->models.empty()) out << "  modelos (7 dias):\n";
      for (const auto& m : tokens->models) {
        out << "    " << (m.model.empty() ? "(sem nome)" : m.model) << ": " << grouped(total(m.tokens)) << " tokens";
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
  if (json) out << dumpCompact(list) << '\n';
  return 0;
}

}  // namespace meterly::app
