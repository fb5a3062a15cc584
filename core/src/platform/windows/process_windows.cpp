// Win32 back end of child processes: CreateProcessW without a console window, inside a job object that kills
// the whole tree when it is closed; the two pipes are drained by threads while the caller waits for the exit
// against the deadline.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>

#include <thread>
#include <vector>

#include "platform/windows/unique_handle.hpp"
#include "util/text.hpp"
#include "platform/process.hpp"

namespace meterly::platform {
namespace {

std::error_code lastError() { return {static_cast<int>(GetLastError()), std::system_category()}; }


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

// Reads a pipe to its end. Output beyond kMaxProcessOutput is not kept: `tooLarge` is set and reading
// stops (the run then ends the program).
void drain(HANDLE pipe, std::string* sink, std::atomic<bool>* tooLarge, std::atomic<bool>* done) {
  char buf[65536];
  DWORD got = 0;
  while (ReadFile(pipe, buf, sizeof buf, &got, nullptr) && got > 0) {
    if (!sink) continue;
    if (sink->size() + got > kMaxProcessOutput) {
      tooLarge->store(true);
      break;
    }
    sink->append(buf, got);
  }
  if (done) done->store(true);
}

}  // namespace

ProcessOutcome runProcess(const ProcessSpec& spec, std::chrono::steady_clock::time_point deadline,
                          std::stop_token stop) {
  ProcessOutcome out;
  // Every handle is made non-inheritable, and the child is given exactly its three through a handle list:
  // a tool started by another refresh at the same moment must not inherit these pipes, or each run would wait
  // for the other's tool to exit before its pipe ends (PROC_THREAD_ATTRIBUTE_HANDLE_LIST, "UpdateProcThreadAttribute
  // function", learn.microsoft.com/windows/win32/api/processthreadsapi/nf-processthreadsapi-updateprocthreadattribute).
  KernelHandle outRead, outWrite, errRead, errWrite;
  {
    HANDLE pipe[4] = {};
    const bool made = CreatePipe(&pipe[0], &pipe[1], nullptr, 0) && CreatePipe(&pipe[2], &pipe[3], nullptr, 0);
    outRead.reset(pipe[0]);
    outWrite.reset(pipe[1]);
    errRead.reset(pipe[2]);
    errWrite.reset(pipe[3]);
    if (!made) return {ProcessOutcome::Kind::StartFailed, lastError(), 0, {}};
  }
  KernelHandle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!nul.valid()) return {ProcessOutcome::Kind::StartFailed, lastError(), 0, {}};
  HANDLE inherited[3] = {nul.get(), outWrite.get(), errWrite.get()};
  for (HANDLE h : inherited) {
    // A handle in the list must itself be inheritable; nothing else is.
    if (!SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
      return {ProcessOutcome::Kind::StartFailed, lastError(), 0, {}};
    }
  }
  SIZE_T listSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
  std::vector<unsigned char> listBytes(listSize);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBytes.data());
  if (listSize == 0 || !InitializeProcThreadAttributeList(attributes, 1, 0, &listSize)) {
    return {ProcessOutcome::Kind::StartFailed, lastError(), 0, {}};
  }
  struct ListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListGuard() { DeleteProcThreadAttributeList(list); }
  } listGuard{attributes};
  if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                 nullptr, nullptr)) {
    return {ProcessOutcome::Kind::StartFailed, lastError(), 0, {}};
  }

  KernelHandle job(CreateJobObjectW(nullptr, nullptr));
  if (job.get()) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }

  std::wstring commandLine = quoteArgument(utf8ToWide(spec.program));
  for (const auto& a : spec.args) commandLine += L" " + quoteArgument(utf8ToWide(a));
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nul.get();
  startup.StartupInfo.hStdOutput = outWrite.get();
  startup.StartupInfo.hStdError = errWrite.get();
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION info{};
  const std::wstring cwd = spec.workingDirectory ? spec.workingDirectory->wstring() : std::wstring();
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                      cwd.empty() ? nullptr : cwd.c_str(), &startup.StartupInfo, &info)) {
    return {ProcessOutcome::Kind::StartFailed, lastError(), 0, {}};
  }
  KernelHandle process(info.hProcess), thread(info.hThread);
  if (job.get()) AssignProcessToJobObject(job.get(), process.get());
  ResumeThread(thread.get());
  outWrite.reset();
  errWrite.reset();

  std::atomic<bool> tooLarge{false}, outDone{false};
  std::thread outReader(drain, outRead.get(), &out.standardOutput, &tooLarge, &outDone);
  std::thread errReader(drain, errRead.get(), nullptr, nullptr, nullptr);

  bool finished = false;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline || stop.stop_requested() || tooLarge.load()) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    if (WaitForSingleObject(process.get(), static_cast<DWORD>(std::min<long long>(left + 1, 50))) == WAIT_OBJECT_0) {
      finished = true;
      break;
    }
  }
  if (!finished) {
    // The whole tree goes, so that no grandchild keeps the pipes open.
    if (job.get()) TerminateJobObject(job.get(), 1);
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), 5000);
    out.kind = tooLarge.load()             ? ProcessOutcome::Kind::OutputTooLarge
               : stop.stop_requested() ? ProcessOutcome::Kind::Stopped
                                       : ProcessOutcome::Kind::TimedOut;
  } else {
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    out.kind = ProcessOutcome::Kind::Exited;
    out.exitCode = static_cast<long long>(static_cast<std::int32_t>(code));
    // Output still in flight from what the program left running is read for a short grace; then that goes
    // with the job, so the readers can finish.
    const auto graceEnd = std::min(deadline, std::chrono::steady_clock::now() + kExitGrace);
    while (!outDone.load() && std::chrono::steady_clock::now() < graceEnd && !stop.stop_requested()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (job.get()) TerminateJobObject(job.get(), 0);
  }
  outReader.join();
  errReader.join();
  if (!finished || tooLarge.load()) {
    out.standardOutput.clear();
    if (tooLarge.load()) out.kind = ProcessOutcome::Kind::OutputTooLarge;
  }
  return out;
}

}  // namespace meterly::platform
