// What the Windows desktop test cannot see from outside Wine's virtual desktop, read with Win32 calls from
// inside it. Each command writes one JSON object to the file it is given (Wine's own processes would hold a
// pipe open):
//   desktop_probe state FILE                  the taskbar, the work area, the popover and the widget
//   desktop_probe run FILE PROGRAM [ARGS...]  runs PROGRAM, waits for it and writes its exit code
//   desktop_probe taskbar-height PIXELS       makes the taskbar that high, along the bottom of the screen
//   desktop_probe webview-runtime FILE        the WebView2 runtime the host would start, and its profile folder
//   desktop_probe opened FILE ADDRESS         adds what the shell was asked to open to FILE (the tests' browser)
//   desktop_probe dpi-changed FILE DPI X Y W H  sends the popover WM_DPICHANGED with that suggested rectangle,
//                                             as the system does on a change of scale; writes the popover's
//                                             rectangle after it
//   desktop_probe console FILE PROGRAM [ARGS...]
//                                             runs PROGRAM in a console of its own whose output code page is
//                                             850 (a Western European system's), as a user in cmd.exe would;
//                                             writes the exit code, the text the console shows and the code
//                                             page and modes left behind
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "host/win32/webview2_runtime.hpp"
#include "util/json_types.hpp"
#include "util/text.hpp"

namespace {

using meterly::Json;

Json rectJson(const RECT& r) {
  return Json{{"x", r.left}, {"y", r.top}, {"width", r.right - r.left}, {"height", r.bottom - r.top}};
}

// A whole answer replaces the file in one step, so the test never reads half of one; "opened" appends.
void writeJson(const char* file, const Json& value, std::ios::openmode mode = std::ios::trunc) {
  if (mode & std::ios::app) {
    std::ofstream(file, std::ios::binary | mode) << value.dump() << '\n';
    return;
  }
  const std::string part = std::string(file) + "." + std::to_string(GetCurrentProcessId()) + ".part";
  bool written = false;
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << value.dump() << '\n';
    out.flush();
    written = out.good();
  }
  if (!written || !MoveFileExA(part.c_str(), file, MOVEFILE_REPLACE_EXISTING)) {
    std::fprintf(stderr, "desktop_probe: could not write %s (error %lu)\n", file, GetLastError());
    DeleteFileA(part.c_str());
    std::exit(3);
  }
}

Json state() {
  Json out = Json::object();
  HWND bar = FindWindowW(L"Shell_TrayWnd", nullptr);
  RECT r{};
  out["taskbar"] = bar && GetWindowRect(bar, &r) ? rectJson(r) : Json(nullptr);
  out["trayNotify"] = bar && FindWindowExW(bar, nullptr, L"TrayNotifyWnd", nullptr) != nullptr;
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info);
  out["workArea"] = rectJson(info.rcWork);

  HWND popover = FindWindowW(L"MeterlyPopover", nullptr);
  out["popover"] = Json{{"exists", popover != nullptr},
                        {"visible", popover && IsWindowVisible(popover)},
                        {"rect", popover && GetWindowRect(popover, &r) ? rectJson(r) : Json(nullptr)},
                        {"toolWindow", popover && (GetWindowLongPtrW(popover, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0},
                        {"topmost", popover && (GetWindowLongPtrW(popover, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0}};

  HWND widget = bar ? FindWindowExW(bar, nullptr, L"MeterlyTaskbarWidget", nullptr) : nullptr;
  Json widgetJson{{"exists", widget != nullptr}};
  // The widget as a window of its own, over the taskbar (where the system refused a layered child).
  if (HWND own = FindWindowW(L"MeterlyTaskbarWidget", nullptr)) {
    RECT w{};
    GetWindowRect(own, &w);
    const LONG_PTR ex = GetWindowLongPtrW(own, GWL_EXSTYLE);
    out["ownWidget"] = Json{{"rect", rectJson(w)},
                            {"visible", IsWindowVisible(own) != FALSE},
                            {"ownedByTaskbar", bar && GetWindow(own, GW_OWNER) == bar},
                            {"layered", (ex & WS_EX_LAYERED) != 0},
                            {"noActivate", (ex & WS_EX_NOACTIVATE) != 0}};
  } else {
    out["ownWidget"] = nullptr;
  }
  if (widget) {
    RECT w{};
    GetWindowRect(widget, &w);
    MapWindowPoints(HWND_DESKTOP, bar, reinterpret_cast<POINT*>(&w), 2);
    widgetJson["rect"] = rectJson(w);
    widgetJson["parentIsTaskbar"] = GetParent(widget) == bar;
    const LONG_PTR style = GetWindowLongPtrW(widget, GWL_STYLE), ex = GetWindowLongPtrW(widget, GWL_EXSTYLE);
    widgetJson["child"] = (style & WS_CHILD) != 0;
    widgetJson["layered"] = (ex & WS_EX_LAYERED) != 0;
    widgetJson["noActivate"] = (ex & WS_EX_NOACTIVATE) != 0;
  }
  out["widget"] = widgetJson;

  HWND tray = FindWindowW(L"MeterlyTray", nullptr);
  NOTIFYICONIDENTIFIER id{};
  id.cbSize = sizeof(id);
  id.hWnd = tray;
  id.uID = 1;
  out["iconRect"] = tray && SUCCEEDED(Shell_NotifyIconGetRect(&id, &r)) && r.right > r.left ? rectJson(r) : Json(nullptr);
  return out;
}

// Starts PROGRAM [ARGS...] as a shell's child (no handles of ours), waits for it and gives its exit code;
// nothing, with the error written to `file`, when it cannot start.
std::optional<DWORD> startAndWait(const char* file, int argc, wchar_t** argv, bool announce) {
  std::wstring command;
  for (int i = 0; i < argc; ++i) {
    if (i) command += L' ';
    command += L'"' + std::wstring(argv[i]) + L'"';
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    writeJson(file, Json{{"error", static_cast<unsigned>(GetLastError())}});
    return std::nullopt;
  }
  if (announce) writeJson(file, Json{{"started", true}});
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

int run(const char* file, int argc, wchar_t** argv) {
  const auto code = startAndWait(file, argc, argv, true);
  if (!code) return 1;
  writeJson(file, Json{{"exitCode", *code}});
  return 0;
}

// A console as a user's: its own screen, code page 850, no virtual-terminal processing until asked.
int inConsole(const char* file, int argc, wchar_t** argv) {
  FreeConsole();
  if (!AllocConsole()) {
    writeJson(file, Json{{"error", "no console"}});
    return 1;
  }
  SetConsoleOutputCP(850);
  HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  GetConsoleMode(screen, &mode);
  SetConsoleMode(screen, mode & ~static_cast<DWORD>(ENABLE_VIRTUAL_TERMINAL_PROCESSING));
  GetConsoleMode(screen, &mode);
  // The program meets the console as a shell's child does: it shares it, with no redirection.
  const auto code = startAndWait(file, argc, argv, false);
  if (!code) return 1;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  GetConsoleScreenBufferInfo(screen, &info);
  std::string text;
  for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
    std::wstring line(static_cast<std::size_t>(info.dwSize.X), L' ');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(screen, line.data(), static_cast<DWORD>(line.size()), COORD{0, row}, &read);
    line.resize(read);
    while (!line.empty() && line.back() == L' ') line.pop_back();
    text += meterly::utf16ToUtf8(line) + "\n";
  }
  DWORD modeAfter = 0;
  GetConsoleMode(screen, &modeAfter);
  writeJson(file, Json{{"exitCode", *code},
                       {"text", text},
                       {"codePageAfter", GetConsoleOutputCP()},
                       {"modeBefore", mode},
                       {"modeAfter", modeAfter}});
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  const std::wstring command = argv[1];
  const std::string arg = meterly::utf16ToUtf8(argv[2]);
  if (command == L"state") {
    writeJson(arg.c_str(), state());
    return 0;
  }
  if (command == L"webview-runtime") {
    const auto search = meterly::shell::webview2::findInstalledRuntime();
    writeJson(arg.c_str(), Json{{"found", search.found},
                                {"engine", meterly::utf16ToUtf8(search.runtime.engine)},
                                {"version", search.runtime.version},
                                {"perUser", search.runtime.perUser},
                                {"reason", search.reason},
                                {"userDataFolder", meterly::utf16ToUtf8(meterly::shell::webview2::userDataFolder())}});
    return 0;
  }
  if (command == L"opened" && argc >= 4) {
    writeJson(arg.c_str(), Json{{"opened", meterly::utf16ToUtf8(argv[3])}}, std::ios::app);
    return 0;
  }
  if (command == L"run" && argc >= 4) return run(arg.c_str(), argc - 3, argv + 3);
  if (command == L"console" && argc >= 4) return inConsole(arg.c_str(), argc - 3, argv + 3);
  if (command == L"dpi-changed" && argc >= 8) {
    HWND popover = FindWindowW(L"MeterlyPopover", nullptr);
    if (!popover) return 1;
    const int dpi = std::stoi(argv[3]);
    RECT suggested{std::stoi(argv[4]), std::stoi(argv[5]), 0, 0};
    suggested.right = suggested.left + std::stoi(argv[6]);
    suggested.bottom = suggested.top + std::stoi(argv[7]);
    // The rectangle cannot cross processes by pointer: the app's test message carries it packed and sends
    // itself the real WM_DPICHANGED.
    const UINT message = RegisterWindowMessageW(L"com.norvane.meterly.test-dpi-changed");
    const auto pack = [](LONG v, int i) { return (static_cast<unsigned long long>(v) & 0xFFFF) << (16 * i); };
    const unsigned long long packed = pack(suggested.left, 0) | pack(suggested.top, 1) |
                                      pack(suggested.right - suggested.left, 2) | pack(suggested.bottom - suggested.top, 3);
    SendMessageW(popover, message, static_cast<WPARAM>(dpi), static_cast<LPARAM>(packed));
    RECT after{};
    GetWindowRect(popover, &after);
    writeJson(arg.c_str(), Json{{"rect", rectJson(after)}});
    return 0;
  }
  if (command == L"taskbar-height") {
    HWND bar = FindWindowW(L"Shell_TrayWnd", nullptr);
    if (!bar) return 1;
    const int height = std::stoi(arg);
    const int width = GetSystemMetrics(SM_CXSCREEN), screen = GetSystemMetrics(SM_CYSCREEN);
    return SetWindowPos(bar, nullptr, 0, screen - height, width, height, SWP_NOZORDER | SWP_NOACTIVATE) ? 0 : 1;
  }
  return 2;
}
