#include "platform/diagnostic_log.hpp"

#include <algorithm>
#include <string>

#include "platform/files.hpp"
#include "util/time.hpp"

namespace meterly::platform {
namespace {

// One line, whatever the text holds: a message from outside (a tool's answer) cannot forge another entry.
std::string oneLine(std::string_view entry) {
  std::string out;
  out.reserve(std::min(entry.size(), DiagnosticLog::kMaxEntry));
  for (const char c : entry) {
    const auto byte = static_cast<unsigned char>(c);
    out.push_back(byte < 0x20 || byte == 0x7F ? ' ' : c);
  }
  if (out.size() > DiagnosticLog::kMaxEntry) {
    std::size_t cut = DiagnosticLog::kMaxEntry;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    out.resize(cut);
    out += "…";
  }
  return out;
}

// Never destroyed: threads still running while the process exits may write.
struct ProcessLog {
  std::mutex mutex;
  std::shared_ptr<DiagnosticLog> log;
};
ProcessLog& processLog() {
  static auto* const held = new ProcessLog();
  return *held;
}

}  // namespace

DiagnosticLog::DiagnosticLog(std::filesystem::path file, std::shared_ptr<const Clock> clock, std::uint64_t maxBytes)
    : file_(std::move(file)), clock_(std::move(clock)), maxBytes_(maxBytes) {}

std::filesystem::path DiagnosticLog::olderFile() const {
  std::filesystem::path older = file_;
  older.replace_filename(file_.stem().string() + ".old" + file_.extension().string());
  return older;
}

void DiagnosticLog::write(std::string_view entry) {
  const std::string line = formatRfc3339(clock_->utcNow()) + " " + oneLine(entry) + "\n";
  std::lock_guard lock(mutex_);
  std::error_code ec;
  if (!folderMade_) {
    std::filesystem::create_directories(file_.parent_path(), ec);
    folderMade_ = !ec;
  }
  // A full file becomes the older one before this entry starts the next, so neither passes the bound.
  if (const auto info = fileInfo(file_); info && info->isRegular && info->size + line.size() > maxBytes_) {
    std::filesystem::rename(file_, olderFile(), ec);
    // The older file held open where it cannot be replaced (a viewer, a scanner): the entry is dropped
    // rather than the bound passed.
    if (ec) return;
  }
  appendToFile(file_, line);
}

std::optional<std::filesystem::path> diagnosticLogFile(const System& system) {
  const auto folder = system.localStateDir();
  if (!folder) return std::nullopt;
#ifdef _WIN32
  return *folder / "Meterly" / "meterly.log";
#else
  return *folder / "meterly" / "meterly.log";
#endif
}

void setDiagnosticLog(std::shared_ptr<DiagnosticLog> log) {
  ProcessLog& held = processLog();
  std::lock_guard lock(held.mutex);
  held.log = std::move(log);
}

std::shared_ptr<DiagnosticLog> diagnosticLog() {
  ProcessLog& held = processLog();
  std::lock_guard lock(held.mutex);
  return held.log;
}

void diagnostic(std::string_view entry) {
  if (const auto log = diagnosticLog()) log->write(entry);
}

}  // namespace meterly::platform
