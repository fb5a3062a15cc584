// meterly.com: the console program beside meterly.exe. A GUI program cannot make the shell wait for it, so in
// cmd.exe or PowerShell (which pick meterly.com before meterly.exe when the user types "meterly") this small
// program runs meterly.exe with the same arguments, waits for it and ends with its exit code. Output that goes
// to the console passes through this program's pipes: the console is switched to UTF-8 output while it runs,
// and escape sequences are asked for only where the console takes them. Redirected output is handed to
// meterly.exe as it is. Without arguments it starts the tray app and returns at once.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// The same exit code a GUI start failure would give.
constexpr int kCannotRun = 1;

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE handle) : h(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset(HANDLE handle = nullptr) {
    if (h) CloseHandle(h);
    h = handle == INVALID_HANDLE_VALUE ? nullptr : handle;
  }
};

// This program's own message (UTF-8 text): to a console as characters, whatever its code page; elsewhere as
// the bytes.
void say(std::string_view text) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (!err || err == INVALID_HANDLE_VALUE) return;
  DWORD written = 0, mode = 0;
  if (GetConsoleMode(err, &mode)) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(n, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    WriteConsoleW(err, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// What follows the program's own name on its command line, as the C runtime splits it: quotes turn blanks
// into part of the name until the next quote, and the name ends at the first blank outside them.
std::wstring_view argumentsAfterProgram(std::wstring_view line) {
  std::size_t i = 0;
  bool quoted = false;
  for (; i < line.size(); ++i) {
    if (line[i] == L'"') quoted = !quoted;
    else if (!quoted && (line[i] == L' ' || line[i] == L'\t')) break;
  }
  while (i < line.size() && (line[i] == L' ' || line[i] == L'\t')) ++i;
  return line.substr(i);
}

// Ctrl+C and Ctrl+Break reach this program, not meterly.exe (which is not attached to the console): they end
// the command's job, and this program goes on to put the console back and end with the command's code.
HANDLE commandJob = nullptr;
BOOL WINAPI interrupted(DWORD) {
  if (commandJob) TerminateJobObject(commandJob, static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  return TRUE;
}

bool isConsole(HANDLE h) {
  DWORD mode = 0;
  return h && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

bool usable(HANDLE h) { return h && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN; }

// Copies a pipe to the console until the pipe ends, whole UTF-8 sequences at a time: a character split
// between two writes would show as two broken ones on older consoles.
void forward(HANDLE from, HANDLE to) {
  std::vector<char> held;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(from, buf, sizeof buf, &got, nullptr) && got > 0) {
    held.insert(held.end(), buf, buf + got);
    std::size_t whole = held.size();
    // Step back over an unfinished sequence at the end (at most three bytes).
    for (std::size_t back = 1; back <= 3 && back <= held.size(); ++back) {
      const auto c = static_cast<unsigned char>(held[held.size() - back]);
      if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
      const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (length > back) whole = held.size() - back;
      break;
    }
    DWORD written = 0;
    if (whole > 0) WriteFile(to, held.data(), static_cast<DWORD>(whole), &written, nullptr);
    held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(whole));
  }
  DWORD written = 0;
  if (!held.empty()) WriteFile(to, held.data(), static_cast<DWORD>(held.size()), &written, nullptr);
}

// One of the child's standard handles: a pipe whose other end is forwarded to the console, the handle as it
// is when it is redirected, or the null device.
struct Stream {
  Handle childEnd;  // inheritable, given to meterly.exe
  Handle ourEnd;    // read by the forwarding thread
  HANDLE console = nullptr;
};

bool prepare(DWORD which, bool output, Stream& stream) {
  HANDLE own = GetStdHandle(which);
  HANDLE child = nullptr;
  if (output && isConsole(own)) {
    HANDLE read = nullptr, write = nullptr;
    if (!CreatePipe(&read, &write, nullptr, 0)) return false;
    stream.ourEnd.reset(read);
    child = write;
    stream.console = own;
  } else if (usable(own)) {
    if (!DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &child, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
      return false;
    }
  } else {
    child = CreateFileW(L"NUL", output ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
    if (child == INVALID_HANDLE_VALUE) return false;
  }
  stream.childEnd.reset(child);
  return SetHandleInformation(stream.childEnd.h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) != 0;
}

// The console's output code page and modes as they were, put back however this program ends normally.
struct ConsoleState {
  UINT codePage = 0;
  HANDLE out = nullptr, err = nullptr;
  DWORD outMode = 0, errMode = 0;
  bool outSaved = false, errSaved = false;
  // In the reverse order of the changes: both handles are often the one screen, whose mode was saved by the
  // second after the first had changed it.
  ~ConsoleState() {
    if (errSaved) SetConsoleMode(err, errMode);
    if (outSaved) SetConsoleMode(out, outMode);
    if (codePage) SetConsoleOutputCP(codePage);
  }
};

// Escape sequences (the progress line's) only where the console interprets them ("Console Virtual Terminal
// Sequences", learn.microsoft.com/windows/console/console-virtual-terminal-sequences).
bool enableEscapes(HANDLE h, DWORD& saved, bool& wasSaved) {
  DWORD mode = 0;
  if (!GetConsoleMode(h, &mode)) return false;
  saved = mode;
  wasSaved = true;
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  return SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace

int wmain() {
  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (n == 0) return kCannotRun;
    if (n < self.size()) {
      self.resize(n);
      break;
    }
    self.resize(self.size() * 2);
  }
  const std::size_t dot = self.find_last_of(L'.');
  const std::size_t slash = self.find_last_of(L"\\/");
  std::wstring program = (dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash))
                             ? self.substr(0, dot) + L".exe"
                             : self + L".exe";
  const std::wstring_view arguments = argumentsAfterProgram(GetCommandLineW());
  std::wstring commandLine = L"\"" + program + L"\"";
  if (!arguments.empty()) commandLine += L" " + std::wstring(arguments);

  if (arguments.empty()) {
    // The tray app: started on its own, with nothing of this console, and not waited for.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                        nullptr, &startup, &info)) {
      say("meterly: n\xC3\xA3o foi poss\xC3\xADvel iniciar meterly.exe\n");
      return kCannotRun;
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return 0;
  }

  ConsoleState console;
  console.out = GetStdHandle(STD_OUTPUT_HANDLE);
  console.err = GetStdHandle(STD_ERROR_HANDLE);
  const bool outConsole = isConsole(console.out), errConsole = isConsole(console.err);
  if (outConsole || errConsole) {
    // "SetConsoleOutputCP function", learn.microsoft.com/windows/console/setconsoleoutputcp: the code page is
    // the console's, so it is put back when this program ends.
    const UINT previous = GetConsoleOutputCP();
    if (previous != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) console.codePage = previous;
  }
  const bool outEscapes = outConsole && enableEscapes(console.out, console.outMode, console.outSaved);
  const bool escapes = errConsole && enableEscapes(console.err, console.errMode, console.errSaved);
  // meterly.exe writes to pipes here: it learns from these whether its standard error and its standard
  // output end in a console that takes escape sequences.
  SetEnvironmentVariableW(L"METERLY_CONSOLE_ESCAPES", escapes ? L"1" : L"0");
  SetEnvironmentVariableW(L"METERLY_CONSOLE_OUTPUT_ESCAPES", outEscapes ? L"1" : L"0");

  Stream in, out, err;
  if (!prepare(STD_INPUT_HANDLE, false, in) || !prepare(STD_OUTPUT_HANDLE, true, out) ||
      !prepare(STD_ERROR_HANDLE, true, err)) {
    say("meterly: n\xC3\xA3o foi poss\xC3\xADvel preparar a sa\xC3\xAD" "da\n");
    return kCannotRun;
  }

  // Exactly these three handles go to meterly.exe.
  HANDLE inherited[3] = {in.childEnd.h, out.childEnd.h, err.childEnd.h};
  SIZE_T listSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
  std::vector<unsigned char> listBytes(listSize);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBytes.data());
  if (listSize == 0 || !InitializeProcThreadAttributeList(attributes, 1, 0, &listSize)) {
    say("meterly: n\xC3\xA3o foi poss\xC3\xADvel rodar meterly.exe\n");
    return kCannotRun;
  }
  const bool listed = UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                sizeof inherited, nullptr, nullptr) != 0;

  // The command ends with this program (a Ctrl+C here included): its job goes when the last handle does.
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (job.h) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in.childEnd.h;
  startup.StartupInfo.hStdOutput = out.childEnd.h;
  startup.StartupInfo.hStdError = err.childEnd.h;
  startup.lpAttributeList = listed ? attributes : nullptr;
  PROCESS_INFORMATION info{};
  const BOOL started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                      CREATE_SUSPENDED | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0), nullptr,
                                      nullptr, &startup.StartupInfo, &info);
  DeleteProcThreadAttributeList(attributes);
  if (!started) {
    say("meterly: n\xC3\xA3o foi poss\xC3\xADvel rodar meterly.exe\n");
    return kCannotRun;
  }
  Handle process(info.hProcess), thread(info.hThread);
  if (job.h) AssignProcessToJobObject(job.h, process.h);
  commandJob = job.h;
  SetConsoleCtrlHandler(interrupted, TRUE);
  ResumeThread(thread.h);
  in.childEnd.reset();
  out.childEnd.reset();
  err.childEnd.reset();

  std::thread outForward, errForward;
  if (out.ourEnd.h) outForward = std::thread(forward, out.ourEnd.h, out.console);
  if (err.ourEnd.h) errForward = std::thread(forward, err.ourEnd.h, err.console);
  WaitForSingleObject(process.h, INFINITE);
  DWORD code = kCannotRun;
  GetExitCodeProcess(process.h, &code);
  // Whatever meterly.exe left running goes with its job, so that the pipes end.
  if (job.h) TerminateJobObject(job.h, 0);
  if (outForward.joinable()) outForward.join();
  if (errForward.joinable()) errForward.join();
  SetConsoleCtrlHandler(interrupted, FALSE);
  commandJob = nullptr;
  return static_cast<int>(code);
}
