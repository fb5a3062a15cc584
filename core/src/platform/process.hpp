#pragma once
// Child processes: start a program with arguments in a folder, standard input from the null device, both
// output pipes read to their end, all under one deadline; the whole process tree is killed on time-out or
// when the caller asks to stop. A program never outlives this process: on Linux it is killed when the
// thread that started it goes (a kill -9 of Meterly included), on Windows when its job is closed.
#include <chrono>
#include <cstddef>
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

// A tool's standard output beyond this is no answer anyone can read: the run ends as OutputTooLarge.
inline constexpr std::size_t kMaxProcessOutput = 16u * 1024 * 1024;
// After the program exits, output still in flight (from a child it left holding the pipes) is read for
// this long; then whatever it left running is killed and the run ends.
inline constexpr std::chrono::milliseconds kExitGrace{300};

struct ProcessOutcome {
  enum class Kind { Exited, Signalled, StartFailed, Failed, TimedOut, Stopped, OutputTooLarge } kind = Kind::Failed;
  std::error_code error;  // StartFailed, Failed
  long long exitCode = 0;  // Exited: the code; Signalled: the signal
  std::string standardOutput;  // raw bytes
};

ProcessOutcome runProcess(const ProcessSpec& spec, std::chrono::steady_clock::time_point deadline,
                          std::stop_token stop = {});

}  // namespace meterly::platform
