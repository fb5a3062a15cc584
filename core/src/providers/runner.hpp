#pragma once
// Runs a service's command-line tool where its login lives: the program itself for a Windows folder, or
// through wsl.exe inside the distribution for a folder found in WSL.
#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "discovery/sources.hpp"
#include "platform/process.hpp"

namespace meterly {

// One argument made safe for a POSIX shell command line: unchanged when every character is an ASCII letter,
// digit or one of "/._-=$" (so a $VARIABLE still expands), else single-quoted with ' written as '\''.
std::string shellQuote(std::string_view text);

// The process that runs `program` for `source`.
platform::ProcessSpec buildProcess(const Source& source, std::string_view program, const std::vector<std::string>& args);

struct RunError {
  std::string message;  // "não foi possível rodar agy", "agy não respondeu a tempo", "agy terminou com erro (…)"
  std::string cause;    // the system's error, for the first kind only
};

// Standard output as text (invalid UTF-8 replaced), or the error.
using RunResult = std::variant<std::string, RunError>;

RunResult runTool(const Source& source, std::string_view program, const std::vector<std::string>& args,
                  std::chrono::milliseconds timeout, std::stop_token stop = {});

}  // namespace meterly
