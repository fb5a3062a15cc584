// The desktop application on Windows: one instance per session, the Win32 host, the shell's state and its
// set-up step, and one message loop on the main thread.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <io.h>

#include "desktop.hpp"
#include "desktop_state.hpp"
#include "host/win32/win32_host.hpp"

namespace meterly::app {
namespace {

// An unhandled exception ends the process with this code, never with a dialog.
constexpr UINT kCrashExitCode = 70;

// A crashed process is in no state to run DLL detach code or exit handlers, which ExitProcess would: it is
// ended where it stands ("TerminateProcess function", learn.microsoft.com/windows/win32/api/processthreadsapi).
LONG WINAPI endOnCrash(EXCEPTION_POINTERS*) {
  TerminateProcess(GetCurrentProcess(), kCrashExitCode);
  return EXCEPTION_CONTINUE_SEARCH;
}

bool validHandle(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void attachConsole() {
  // A GUI program has no console of its own. Output already redirected (to a file or a pipe) stays where it
  // goes; otherwise the commands write to the console of the program that started them, if there is one.
  const bool out = validHandle(STD_OUTPUT_HANDLE), err = validHandle(STD_ERROR_HANDLE);
  if (out && err) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (!out) std::freopen("CONOUT$", "w", stdout);
  if (!err) std::freopen("CONOUT$", "w", stderr);
}

namespace {

// Behind meterly.com the handle is a pipe, and meterly.com says in `relay` what the console beyond it takes.
bool takesEscapes(DWORD which, const char* relay) {
  HANDLE err = GetStdHandle(which);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return false;
  if (GetFileType(err) == FILE_TYPE_PIPE) {
    const char* relayed = std::getenv(relay);
    return relayed && std::string_view(relayed) == "1";
  }
  // Only where virtual-terminal processing is or can be turned on ("Console Virtual Terminal Sequences",
  // learn.microsoft.com/windows/console/console-virtual-terminal-sequences); elsewhere they would print raw.
  DWORD mode = 0;
  if (!GetConsoleMode(err, &mode)) return false;
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace

bool errorTakesEscapes() { return takesEscapes(STD_ERROR_HANDLE, "METERLY_CONSOLE_ESCAPES"); }
bool outputTakesEscapes() { return takesEscapes(STD_OUTPUT_HANDLE, "METERLY_CONSOLE_OUTPUT_ESCAPES"); }

int runDesktop(const char*) {
  SetUnhandledExceptionFilter(endOnCrash);
  // One instance per session: a second start asks the first to bring up its popover, then ends.
  const UINT anotherStart = RegisterWindowMessageW(L"com.norvane.meterly.another-start");
  HANDLE instance = CreateMutexW(nullptr, FALSE, L"Local\\com.norvane.meterly");
  if (instance && GetLastError() == ERROR_ALREADY_EXISTS) {
    if (HWND first = FindWindowW(L"MeterlyTray", nullptr)) {
      // The popover the first one shows must be able to take the foreground, which this start (the user's
      // own action) holds ("AllowSetForegroundWindow function",
      // learn.microsoft.com/windows/win32/api/winuser/nf-winuser-allowsetforegroundwindow).
      DWORD firstProcess = 0;
      GetWindowThreadProcessId(first, &firstProcess);
      if (firstProcess) AllowSetForegroundWindow(firstProcess);
      PostMessageW(first, anotherStart, 0, 0);
    }
    return 0;
  }
  auto* host = new shell::Win32Host();  // lives until the process ends
  std::string error;
  std::unique_ptr<DesktopState> state = makeDesktopState(*host, error);
  if (!state) {
    std::fprintf(stderr, "meterly: %s\n", error.c_str());
    return 1;
  }
  if (!host->start(shellEvents(*state->app, *host), error, anotherStart)) {
    std::fprintf(stderr, "meterly: %s\n", error.c_str());
    return 1;
  }
  startDesktop(*state->app, *host);
  const int code = host->run();
  // Refreshes and log reads still running are not waited for.
  std::fflush(nullptr);
  ExitProcess(static_cast<UINT>(code));
}

}  // namespace meterly::app
