// Win32 back end of child processes: CreateProcessW without a console window, inside a job object that kills
// the whole tree when it is closed; the two pipes are drained by threads while the caller waits for the exit
// against the deadline.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <thread>

#include "util/text.hpp"
#include "platform/process.hpp"

namespace meterly::platform {
namespace {

std::error_code lastError() { return {static_cast<int>(GetLastError()), std::system_category()}; }

struct Handle {
  HANDLE h = nullptr;
  ~Handle() { reset(); }
  void reset() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
  }
};

// One argument as the C runtime's command-line parser reads it back.
std::wstring quoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++backslashes;
      ++i;
    }
    if (i == arg.size()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out.push_back(arg[i]);
  }
  out.push_back(L'"');
  return out;
}

void drain(HANDLE pipe, std::string* sink) {
  char buf[65536];
  DWORD got = 0;
  while (ReadFile(pipe, buf, sizeof buf, &got, nullptr) && got > 0) {
    if (sink) sink->append(buf, got);
  }
}

}  // namespace

ProcessOutcome runProcess(const ProcessSpec& spec, std::chrono::steady_clock::time_point deadline,
                          std::stop_token stop) {
  ProcessOutcome out;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle outRead, outWrite, errRead, errWrite, nul;
  if (!CreatePipe(&outRead.h, &outWrite.h, &inherit, 0) || !CreatePipe(&errRead.h, &errWrite.h, &inherit, 0)) {
    return {ProcessOutcome::Kind::StartFailed, lastError(), 0, {}};
  }
  SetHandleInformation(outRead.h, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead.h, HANDLE_FLAG_INHERIT, 0);
  nul.h = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);

  Handle job;
  job.h = CreateJobObjectW(nullptr, nullptr);
  if (job.h) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }

  std::wstring commandLine = quoteArgument(utf8ToWide(spec.program));
  for (const auto& a : spec.args) commandLine += L" " + quoteArgument(utf8ToWide(a));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul.h;
  startup.hStdOutput = outWrite.h;
  startup.hStdError = errWrite.h;
  PROCESS_INFORMATION info{};
  const std::wstring cwd = spec.workingDirectory ? spec.workingDirectory->wstring() : std::wstring();
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW | CREATE_SUSPENDED,
                      nullptr, cwd.empty() ? nullptr : cwd.c_str(), &startup, &info)) {
    return {ProcessOutcome::Kind::StartFailed, lastError(), 0, {}};
  }
  Handle process{info.hProcess}, thread{info.hThread};
  if (job.h) AssignProcessToJobObject(job.h, process.h);
  ResumeThread(thread.h);
  outWrite.reset();
  errWrite.reset();

  std::string standardError;
  std::thread outReader(drain, outRead.h, &out.standardOutput);
  std::thread errReader(drain, errRead.h, nullptr);

  bool finished = false;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline || stop.stop_requested()) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    if (WaitForSingleObject(process.h, static_cast<DWORD>(std::min<long long>(left + 1, 50))) == WAIT_OBJECT_0) {
      finished = true;
      break;
    }
  }
  if (!finished) {
    // The whole tree goes, so that no grandchild keeps the pipes open.
    if (job.h) TerminateJobObject(job.h, 1);
    TerminateProcess(process.h, 1);
    WaitForSingleObject(process.h, 5000);
    out.kind = stop.stop_requested() ? ProcessOutcome::Kind::Stopped : ProcessOutcome::Kind::TimedOut;
  } else {
    DWORD code = 0;
    GetExitCodeProcess(process.h, &code);
    out.kind = ProcessOutcome::Kind::Exited;
    out.exitCode = static_cast<long long>(static_cast<std::int32_t>(code));
    // Whatever the program left running with our pipes dies with the job, so the readers can finish.
    if (job.h) TerminateJobObject(job.h, 0);
  }
  outReader.join();
  errReader.join();
  if (!finished) out.standardOutput.clear();
  return out;
}

}  // namespace meterly::platform
