// `meterly update [--check]`: the app's updater from a terminal, through the same steps (the signed
// manifest, the package verified for this version, system and file, the new program tried before it
// replaces the old one).
#include <ostream>
#include <string>

#include "commands.hpp"
#include "update/updater.hpp"
#include "util/text.hpp"

namespace meterly::app {

namespace {

constexpr std::string_view kUpdateUsage = "uso: meterly update [--check]\n";

}  // namespace

int runUpdate(Runtime& runtime, std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
              bool errIsTerminal) {
  if (args.size() > 1 || (args.size() == 1 && args[0] != "--check")) {
    err << kUpdateUsage;
    return 2;
  }
  const bool checkOnly = args.size() == 1;
  platform::System& system = runtime.system();
  const update::UpdaterConfig config = update::updaterConfigFromBuild(system);
  const auto step = [&](std::string_view text) {
    if (errIsTerminal) err << "\r\x1b[2K" << text << std::flush;
  };
  const auto stepDone = [&] {
    if (errIsTerminal) err << "\r\x1b[2K" << std::flush;
  };

  out << "instalada: " << config.currentVersion << "\n";
  step("procurando atualizações…");
  const update::CheckResult found = update::checkForUpdate(runtime.http(), config);
  stepDone();
  if (const auto* error = std::get_if<update::UpdateError>(&found)) {
    err << "meterly update: " << error->message << "\n";
    return 1;
  }
  const auto* release = std::get_if<update::Release>(&found);
  if (!release) {
    out << "nenhuma versão mais nova\n";
    return 0;
  }
  out << "oferecida: " << release->version << "\n";
  // As `dnf check-update` does: 100 says there is something to install.
  if (checkOnly) return 100;

  const auto exe = system.executablePath();
  if (!exe) {
    err << "meterly update: não foi possível obter o caminho do programa.\n";
    return 1;
  }
  step("baixando e verificando " + release->version + "…");
  auto package = update::downloadPackage(runtime.http(), config, *release);
  stepDone();
  if (const auto* error = std::get_if<update::UpdateError>(&package)) {
    err << "meterly update: " << error->message << "\n";
    return 1;
  }
  step("instalando…");
  const update::InstallResult installed =
      update::installPackage(std::get<update::VerifiedPackage>(package), *exe, config);
  stepDone();
  if (const auto* error = std::get_if<update::UpdateError>(&installed)) {
    err << "meterly update: " << error->message << "\n";
    return 1;
  }
  const auto& done = std::get<update::Installed>(installed);
  if (!done.restartWith) {
    out << "o instalador de " << release->version << " está rodando; ele fecha e reabre o Meterly\n";
    return 0;
  }
  // The new program answered before it took the name; the old one it kept is no longer needed.
  update::cleanUpAfterUpdate(*exe);
  out << "atualizado para " << release->version << " em " << pathToUtf8(*exe)
      << "; um Meterly aberto na bandeja passa a usá-la quando for reiniciado\n";
  return 0;
}

}  // namespace meterly::app
