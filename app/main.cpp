// Meterly: picks what to run from the command line.
#include <unistd.h>

#include <iostream>
#include <memory>
#include <string_view>
#include <vector>

#include "commands.hpp"
#include "desktop.hpp"
#include "net/http.hpp"
#include "runtime/runtime.hpp"
#include "util/version.hpp"

namespace {

constexpr std::string_view kUsage =
    "uso: meterly [comando]\n"
    "\n"
    "sem comando, abre o Meterly na bandeja do sistema\n"
    "\n"
    "comandos:\n"
    "  status [--json]    consulta os serviços ligados: limites, tokens, custos e atividade\n"
    "  sources [--json]   pastas de login encontradas para cada serviço\n"
    "  logs [--json]      tokens, custos e minutos de atividade lidos dos registros das ferramentas\n"
    "  report daily|weekly|monthly|session|project [--since AAAA-MM-DD] [--until AAAA-MM-DD]\n"
    "         [--service ID] [--json|--csv]\n"
    "                     o histórico guardado: por dia, semana, mês, sessão ou projeto\n"
    "  update [--check]   procura uma versão mais nova e a instala (com --check, só diz qual é)\n"
    "  --version          a versão deste programa\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty()) return meterly::app::runDesktop(argv[0]);
#ifndef _WIN32
  // Only the desktop app runs this, for its popover; it is no command of the user's.
  if (args.size() == 1 && args[0] == "--popover-process") return meterly::app::runPopoverProcess(argv[0]);
#endif
#ifdef _WIN32
  meterly::app::attachConsole();
#endif
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    std::cout << kUsage;
    return args.empty() ? 2 : 0;
  }
  // An update runs the new program with this before it replaces the old one: one line, nothing else.
  if (args[0] == "--version" && args.size() == 1) {
    std::cout << "meterly " << meterly::kVersion << "\n";
    return 0;
  }
  const std::string_view command = args[0];
  const std::span<const std::string_view> rest(args.data() + 1, args.size() - 1);
  if (command != "status" && command != "sources" && command != "logs" && command != "update" &&
      command != "report") {
    std::cerr << "meterly: comando desconhecido: " << command << "\n" << kUsage;
    return 2;
  }

  meterly::platform::System& system = meterly::platform::hostSystem();
  // Only status and update send requests; the others run without a client (and without its set-up's errors).
  std::shared_ptr<meterly::HttpClient> http;
  if (command == "status" || command == "update") {
    try {
      http = meterly::makeHttpClient(meterly::httpOptionsFromEnvironment(system));
    } catch (const std::exception& e) {
      std::cerr << "meterly " << command << ": " << e.what() << '\n';
      return 1;
    }
  }
  // Log reads and adapters that outlive the command hold the runtime while they run. The process holds it
  // too, to its end: a thread that finishes while the process exits must not be the one that destroys it,
  // beside the exit's own clean-up.
  static const auto* const forTheProcess = new std::shared_ptr<meterly::Runtime>(std::make_shared<meterly::Runtime>(
      meterly::platform::sharedHostSystem(), meterly::platform::sharedSystemClock(), http));
  meterly::Runtime& runtime = **forTheProcess;
#ifdef _WIN32
  const bool errIsTerminal = meterly::app::errorTakesEscapes();
  const bool outIsTerminal = meterly::app::outputTakesEscapes();
#else
  const bool errIsTerminal = isatty(2) != 0;
  const bool outIsTerminal = isatty(1) != 0;
#endif

  // The commands that read logs or fetch limits keep what they find in the history.
  if (command == "status" || command == "logs" || command == "report") meterly::enableUserHistory(runtime);
  if (command == "report") {
    return meterly::app::runReport(runtime, rest, std::cout, std::cerr, outIsTerminal, errIsTerminal);
  }
  if (command == "status") return meterly::app::runStatus(runtime, rest, std::cout, std::cerr, outIsTerminal, errIsTerminal);
  if (command == "sources") return meterly::app::runSources(runtime, rest, std::cout, std::cerr);
  if (command == "update") return meterly::app::runUpdate(runtime, rest, std::cout, std::cerr, errIsTerminal);
  return meterly::app::runLogs(runtime, rest, std::cout, std::cerr, errIsTerminal);
}
