/*
 * Prints the login folders that source detection finds, as one line of compact JSON or as an
 * indented list per group. Arguments are checked first, so an unknown option ends the command with
 * 2 before detection runs. Labels and display texts pass through printable() in the list only.
 */
#include "commands.hpp"

#include <ostream>

#include "console_text.hpp"
#include "discovery/sources.hpp"

namespace meterly::app {

std::optional<bool> jsonOption(std::string_view command, std::span<const std::string_view> args, std::ostream& err) {
  bool json = false;
  for (auto arg : args) {
    if (arg != "--json") {
      err << "meterly " << command << ": opção desconhecida: " << arg << "\nuso: meterly " << command << " [--json]\n";
      return std::nullopt;
    }
    json = true;
  }
  return json;
}

int runSources(Runtime& runtime, std::span<const std::string_view> args, std::ostream& out,
               std::ostream& err) {
  const auto json = jsonOption("sources", args, err);
  // Tests whether a value is present, not the value itself: false (no --json) goes on to the text
  // list.
  if (!json) return 2;
  const auto groups = detectSources(runtime.sharedSystem());
  if (*json) {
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
      out << "  " << (c.found ? "[com login] " : "[sem login] ") << printable(c.source.label) << "  " << printable(c.source.display)
          << '\n';
    }
  }
  return 0;
}

}  // namespace meterly::app
