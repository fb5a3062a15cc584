#pragma once
// How a command answers: JSON, or a plain text on failure, handed to its reply once; and the running of a
// command's work as a background task (defined with the commands, in commands.cpp).
#include <functional>
#include <string>
#include <string_view>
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

// What a command answers when its work failed with something that has no text of its own.
inline constexpr std::string_view kUnexpectedFailure = "falha inesperada";

// Runs the work as a background task and replies with its result (an exception's text, or
// kUnexpectedFailure, on failure; a refusal when the shell is stopping and starts no task).
void runAsTask(AppState& app, Reply reply, std::function<CommandResult()> work);

}  // namespace meterly::shell
