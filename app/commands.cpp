#include "commands.hpp"

#include <ostream>

#include "discovery/sources.hpp"

namespace meterly::app {

int runSources(Runtime& runtime, std::span<const std::string_view> args, std::ostream& out,
               std::ostream& err) {
  bool json = false;
  for (auto arg : args) {
    if (arg == "--json") {
      json = true;
    } else {
      err << "meterly sources: opção desconhecida: " << arg << "\nuso: meterly sources [--json]\n";
      return 2;
    }
  }
  const auto groups = detectSources(runtime.system());
  if (json) {
    out << dumpCompact(toJson(groups)) << '\n';
    return 0;
  }
  for (const auto& g : groups) {
    out << g.name << " (" << g.id << ")\n";
    if (g.candidates.empty()) {
      out << "  nenhuma pasta encontrada. " << g.hint << '\n';
      continue;
    }
    for (const auto& c : g.candidates) {
      out << "  " << (c.found ? "[com login] " : "[sem login] ") << c.source.label << "  " << c.source.display
          << '\n';
    }
  }
  return 0;
}

}  // namespace meterly::app
