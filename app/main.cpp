// Meterly: picks what to run from the command line.
#include <unistd.h>

#include <iostream>
#include <string_view>
#include <vector>

#include "commands.hpp"

namespace {

constexpr std::string_view kUsage =
    "uso: meterly <comando>\n"
    "\n"
    "comandos:\n"
    "  status [--json]    consulta os serviços ligados: limites, tokens, custos e atividade\n"
    "  sources [--json]   pastas de login encontradas para cada serviço\n"
    "  logs [--json]      tokens, custos e minutos de atividade lidos dos registros das ferramentas\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    std::cout << kUsage;
    return args.empty() ? 2 : 0;
  }
  const std::string_view command = args[0];
  const std::span<const std::string_view> rest(args.data() + 1, args.size() - 1);
  if (command == "status") {
    return meterly::app::runStatus(meterly::platform::hostSystem(), rest, std::cout, std::cerr, isatty(2) != 0);
  }
  if (command == "sources") {
    return meterly::app::runSources(meterly::platform::hostSystem(), rest, std::cout, std::cerr);
  }
  if (command == "logs") {
    return meterly::app::runLogs(meterly::platform::hostSystem(), rest, std::cout, std::cerr, isatty(2) != 0);
  }
  std::cerr << "meterly: comando desconhecido: " << command << "\n" << kUsage;
  return 2;
}
