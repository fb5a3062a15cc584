#pragma once
// The record of what happened and what failed, for an app that has no console to read: start, the tray
// icon's registration, each failed system call that matters (its name and error code), the web view's
// runtime, and each refresh's outcome per service. Two files of at most 1 MiB each: when the current one is
// full it becomes the older one, replacing it. Each entry is one line, with its UTC time; what a caller
// passes is made one line (control characters become spaces) and cut to a bounded length. Callers write
// statuses, fixed messages and error codes only: never a token, a header or a body.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/system.hpp"

namespace meterly::platform {

class DiagnosticLog {
 public:
  static constexpr std::uint64_t kMaxBytes = 1u << 20;
  // One entry's text is cut to this many bytes (at a character's edge).
  static constexpr std::size_t kMaxEntry = 2000;

  DiagnosticLog(std::filesystem::path file, std::shared_ptr<const Clock> clock, std::uint64_t maxBytes = kMaxBytes);

  // Thread-safe; a failure to write is ignored (the log must never stop what it records).
  void write(std::string_view entry);
  const std::filesystem::path& file() const { return file_; }
  // The older of the two files: "meterly.old.log" beside "meterly.log".
  std::filesystem::path olderFile() const;

 private:
  std::filesystem::path file_;
  std::shared_ptr<const Clock> clock_;
  std::uint64_t maxBytes_;
  std::mutex mutex_;
  bool folderMade_ = false;
};

// Where the log lives: "meterly.log" under LocalAppData\Meterly on Windows, under $XDG_STATE_HOME/meterly on
// Linux (~/.local/state/meterly). Nothing when the system has no such folder.
std::optional<std::filesystem::path> diagnosticLogFile(const System& system);

// The process's log, set once at start by the program; until then, and in the tests that set none,
// diagnostic() writes nothing.
void setDiagnosticLog(std::shared_ptr<DiagnosticLog> log);
std::shared_ptr<DiagnosticLog> diagnosticLog();
void diagnostic(std::string_view entry);

}  // namespace meterly::platform
