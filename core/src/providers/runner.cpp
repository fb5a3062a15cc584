/*
 * Runs a command-line tool for a source and turns its outcome into text or an error message.
 * runTool has buildProcess describe the process, either directly or as a shell script handed to
 * wsl.exe, and then maps each kind of ending to a result. shellQuote is needed only on the WSL
 * path, where arguments pass through a shell.
 */
#include "providers/runner.hpp"

#include <cstdio>

#include "util/text.hpp"
#include "platform/files.hpp"

namespace meterly {

std::string shellQuote(std::string_view text) {
  bool safe = true;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                    c == '.' || c == '_' || c == '-' || c == '=' || c == '$';
    safe = safe && ok;
  }
  if (safe) return std::string(text);
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // Closes the quoted part, adds an escaped quote and opens a new part, as nothing can be
      // escaped inside single quotes: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

platform::ProcessSpec buildProcess(const Source& source, std::string_view program, const std::vector<std::string>& args) {
  platform::ProcessSpec spec;
  if (!source.wsl) {
    spec.program = std::string(program);
    spec.args = args;
    // A root folder is its own parent; the working directory is then left unset.
    if (source.path.has_parent_path() && source.path.parent_path() != source.path) {
      spec.workingDirectory = source.path.parent_path();
    }
    return spec;
  }
  // PATH is expanded by the shell inside the distribution, not here. exec replaces that shell with
  // the tool, so the tool's own exit status is the one reported.
  std::string script = "PATH=\"$HOME/.local/bin:$PATH\" exec " + shellQuote(program) + " ";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) script.push_back(' ');
    script += shellQuote(args[i]);
  }
  spec.program = "wsl.exe";
  spec.args = {"-d", source.wsl->distro, "--cd", source.wsl->dir, "-e", "sh", "-lc", script};
  return spec;
}

RunResult runTool(const Source& source, std::string_view program, const std::vector<std::string>& args,
                  std::chrono::milliseconds timeout, std::stop_token stop) {
  // Fixed once on the steady clock, so changes to the system time don't stretch or shorten the
  // wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const platform::ProcessOutcome outcome = platform::runProcess(buildProcess(source, program, args), deadline, stop);
  const std::string name(program);
  using Kind = platform::ProcessOutcome::Kind;
  switch (outcome.kind) {
    case Kind::Exited:
      if (outcome.exitCode == 0) return lossyUtf8(outcome.standardOutput);
      {
        char code[32];
        if (outcome.exitCode < 0) {
          // Negative codes are shown as 32-bit hexadecimal, the usual form of Windows status
          // codes: -1073741819 prints as 0xc0000005.
          std::snprintf(code, sizeof code, "0x%x", static_cast<unsigned>(outcome.exitCode));
        } else {
          std::snprintf(code, sizeof code, "%lld", outcome.exitCode);
        }
        return RunError{name + " terminou com erro (exit code: " + code + ")", {}};
      }
    case Kind::Signalled:
      // For this kind, exitCode carries the signal number.
      return RunError{name + " terminou com erro (signal: " + std::to_string(outcome.exitCode) + ")", {}};
    case Kind::TimedOut:
    case Kind::Stopped:
      return RunError{name + " não respondeu a tempo", {}};
    case Kind::OutputTooLarge:
      // An answer too large to hold is one nobody can read: the adapter sees an empty one.
      return std::string();
    case Kind::StartFailed:
    case Kind::Failed:
      // Both kinds leave the switch for the shared error below, the one that fills in a cause.
      break;
  }
  return RunError{"não foi possível rodar " + name, platform::errorText(outcome.error)};
}

}  // namespace meterly
