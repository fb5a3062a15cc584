// Claude's and Codex's session log lines, one at a time through the line handlers (the first byte picks
// the tool). Each line makes at most one event, every event names its model, no two events share a
// de-duplication key, and the same lines give the same events again.
#include <vector>

#include "fuzz_target.hpp"
#include "logs/ledger.hpp"

namespace {

std::vector<meterly::UsageEvent> run(bool claude, std::string_view lines, std::size_t& count) {
  using namespace meterly;
  LocalTimeConverter localTime;
  ModelNames models;
  LineContext context{localTime, models};
  LogFileState state;
  count = 0;
  while (!lines.empty()) {
    const std::size_t end = lines.find('\n');
    const std::size_t take = end == std::string_view::npos ? lines.size() : end + 1;
    const std::string_view line = lines.substr(0, take);
    lines.remove_prefix(take);
    if (claude) {
      handleClaudeLine(state, line, context);
    } else {
      handleCodexLine(state, line, context);
    }
    ++count;
    FUZZ_CHECK(state.events.size() <= count);
  }
  std::vector<UsageEvent> events(state.events.events().begin(), state.events.events().end());
  // The texts live in this call's tables: keep their values only.
  for (auto& e : events) {
    FUZZ_CHECK(e.model != nullptr);
    e.model = nullptr;
    e.key = nullptr;
  }
  std::vector<std::string> keys;
  for (const auto& e : state.events.events()) {
    if (!e.key) continue;
    for (const auto& k : keys) FUZZ_CHECK(k != e.key->text);
    keys.emplace_back(e.key->text);
  }
  return events;
}

bool sameEvents(const std::vector<meterly::UsageEvent>& a, const std::vector<meterly::UsageEvent>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto& x = a[i];
    const auto& y = b[i];
    if (x.slot != y.slot || x.inputTokens != y.inputTokens || x.outputTokens != y.outputTokens ||
        x.cacheReadTokens != y.cacheReadTokens || x.cacheWriteTokens != y.cacheWriteTokens || x.date != y.date ||
        x.priced != y.priced) {
      return false;
    }
    // Costs compared as values: not a number never equals itself, so both must be one.
    if (!(x.costUsd == y.costUsd || (x.costUsd != x.costUsd && y.costUsd != y.costUsd))) return false;
    if (!(x.cacheSavedUsd == y.cacheSavedUsd || (x.cacheSavedUsd != x.cacheSavedUsd && y.cacheSavedUsd != y.cacheSavedUsd))) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool claude = (data[0] & 1) == 0;
  const std::string_view lines = meterly::fuzz::text(data + 1, size - 1);
  std::size_t first = 0;
  std::size_t second = 0;
  const auto a = run(claude, lines, first);
  const auto b = run(claude, lines, second);
  FUZZ_CHECK(sameEvents(a, b));
  return 0;
}
