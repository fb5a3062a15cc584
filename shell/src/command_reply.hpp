#pragma once
// How a command answers: JSON, or a plain text on failure, handed to its reply once; and the running of a
// command's work as a background task (defined with the commands, in commands.cpp).
#include <functional>
#include <string>
#include <variant>

#include "util/json_types.hpp"

namespace meterly::shell {

class AppState;

struct CommandError {
  std::string message;
  bool operator==(const CommandError&) const = default;
};
using CommandResult = std::variant<Json, CommandError>;
using Reply = std::function<void(CommandResult)>;

// Runs the work as a background task and replies with its result (an exception's text on failure).
void runAsTask(AppState& app, Reply reply, std::function<CommandResult()> work);

}  // namespace meterly::shell
