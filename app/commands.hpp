#pragma once
#include <iosfwd>
#include <optional>
#include <span>
#include <string_view>

#include "runtime/runtime.hpp"

namespace meterly::app {

// The options of a command whose only option is --json: whether it was given, or nothing (after the usage
// went to `err`) for anything else.
std::optional<bool> jsonOption(std::string_view command, std::span<const std::string_view> args, std::ostream& err);

// `meterly sources [--json]`: the login folders found for the current user.
int runSources(Runtime& runtime, std::span<const std::string_view> args, std::ostream& out,
               std::ostream& err);

// `meterly logs [--json]`: tokens, costs and minutes of activity read from the tools' logs, to the end.
int runLogs(Runtime& runtime, std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
            bool errIsTerminal);

}  // namespace meterly::app

namespace meterly::app {

// `meterly report daily|weekly|monthly|session|project [--since D] [--until D] [--service ID] [--json|--csv]`:
// the history, brought up to date from the logs first. Exit codes: 0 printed, 1 no history, 2 usage.
int runReport(Runtime& runtime, std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
              bool outIsTerminal, bool errIsTerminal);

// `meterly update [--check]`: the installed and offered versions; without --check, installs the offered one.
// Exit codes: 0 nothing newer (or installed), 100 a newer version is offered (--check), 1 an error, 2 usage.
int runUpdate(Runtime& runtime, std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
              bool errIsTerminal);

// `meterly status [--json]`: one refresh of the enabled services (all five when none is), printed.
int runStatus(Runtime& runtime, std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
              bool outIsTerminal, bool errIsTerminal);

}  // namespace meterly::app
