#pragma once
// Child processes: start a program with arguments in a folder, standard input from the null device, both
// output pipes read to their end, all under one deadline; the whole process tree is killed on time-out or
// when the caller asks to stop.
#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <vector>

namespace meterly::platform {

struct ProcessSpec {
  std::string program;  // found on the search path like a shell would (Windows: as CreateProcessW finds it)
  std::vector<std::string> args;
  std::optional<std::filesystem::path> workingDirectory;
};

struct ProcessOutcome {
  enum class Kind { Exited, Signalled, StartFailed, Failed, TimedOut, Stopped } kind = Kind::Failed;
  std::error_code error;  // StartFailed, Failed
  long long exitCode = 0;  // Exited: the code; Signalled: the signal
  std::string standardOutput;  // raw bytes
};

ProcessOutcome runProcess(const ProcessSpec& spec, std::chrono::steady_clock::time_point deadline,
                          std::stop_token stop = {});

}  // namespace meterly::platform
