#pragma once
// The commands the popover's script calls on the host. Arguments are the members of one JSON object; the
// answer is JSON, or a plain text on failure. Commands answered from the stored state reply at once, on the
// caller's thread; the others run as background tasks and reply from there.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "command_reply.hpp"
#include "util/json_types.hpp"

namespace meterly::shell {

class AppState;

// Runs the command; `reply` is called exactly once, whatever the command's work throws. An unknown command or
// a malformed argument is refused before anything runs.
void invokeCommand(AppState& app, std::string_view name, const Json& args, Reply reply);

// A message the page sent over its bridge: `{command, args}`, and an `id` where the bridge matches answers
// by it. `command` is nothing when the message names no command or its args are no object.
struct PageMessage {
  Json id;
  std::optional<std::string> command;
  Json args = Json::object();
};

// Reads a message from the page with the bounds every outside document has (no deeper than 128 levels, the
// whole text): nothing when it is no JSON object.
std::optional<PageMessage> readPageMessage(std::string_view text);

// The whole save flow: write the file, take the record, re-order and, when the services changed, drop the
// snapshots of disabled services and refresh; then redraw the tray and announce the list.
CommandResult saveSettingsCommand(AppState& app, const Json& args);

}  // namespace meterly::shell
