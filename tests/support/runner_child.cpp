// A child program for the runner's tests. Named wsl.exe it stands in for WSL: it checks the eight arguments
// and runs (Linux) or prints (Windows) the script. Otherwise the first argument picks what it does.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#define getpid _getpid
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}
[[noreturn]] void hangForever() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
}  // namespace

int main(int argc, char** argv) {
  // Stand-in for a new Meterly an update tries before it replaces the old one: answers --version with the
  // version FAKE_PROGRAM_VERSION names.
  if (argc == 2 && std::string(argv[1]) == "--version" && !env("FAKE_PROGRAM_VERSION").empty()) {
    std::cout << "meterly " << env("FAKE_PROGRAM_VERSION") << "\n";
    return 0;
  }
  const std::string self = std::filesystem::path(argv[0]).stem().string();
  // Stand-in for the Antigravity tool: prints the report file named by AGY_REPORT, exits with AGY_EXIT.
  if (self == "agy") {
    if (!env("AGY_HANG").empty()) hangForever();
    std::ifstream report(env("AGY_REPORT"), std::ios::binary);
    std::cout << report.rdbuf();
    return env("AGY_EXIT").empty() ? 0 : std::atoi(env("AGY_EXIT").c_str());
  }
  // Stand-in for the Grok tool: "models" renews the login by copying GROK_WRITE_FROM over GROK_WRITE_TO, and
  // leaves a mark in GROK_RAN.
  if (self == "grok") {
    if (!env("GROK_RAN").empty()) std::ofstream(env("GROK_RAN"), std::ios::app) << (argc > 1 ? argv[1] : "") << "\n";
    if (!env("GROK_HANG").empty()) hangForever();
    if (!env("GROK_WRITE_FROM").empty()) {
      std::ifstream from(env("GROK_WRITE_FROM"), std::ios::binary);
      std::ofstream(env("GROK_WRITE_TO"), std::ios::binary | std::ios::trunc) << from.rdbuf();
    }
    return env("GROK_EXIT").empty() ? 0 : std::atoi(env("GROK_EXIT").c_str());
  }
  if (self == "wsl") {
    if (argc != 9 || std::string(argv[1]) != "-d" || std::string(argv[3]) != "--cd" || std::string(argv[5]) != "-e" ||
        std::string(argv[6]) != "sh" || std::string(argv[7]) != "-lc") {
      std::cerr << "bad wsl arguments\n";
      return 64;
    }
    std::cout << "distro=" << argv[2] << "\ndir=" << argv[4] << "\nscript=" << argv[8] << "\n";
    return 0;
  }
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "print") {
    std::cout << "saída \xC3\xA7 \xFF ok\n";
    std::cerr << "noise on standard error\n";
    return 0;
  }
  if (mode == "fail") {
    std::cout << "partial\n";
    return 1;
  }
  if (mode == "pwd") {
    std::cout << std::filesystem::current_path().string() << "\n";
    return 0;
  }
  if (mode == "args") {
    for (int i = 2; i < argc; ++i) std::cout << "[" << argv[i] << "]\n";
    return 0;
  }
  if (mode == "flood") {
    // More output than anyone should hold, then waits.
    const std::string block(1 << 20, 'x');
    for (int i = 0; i < 64; ++i) std::cout << block;
    std::cout.flush();
    hangForever();
  }
  if (mode == "leave-child") {
    // Prints, leaves a child holding the output pipe that says a little more at once and then waits, and
    // exits.
    std::cout << "from the tool\n" << std::flush;
#ifdef _WIN32
    std::wstring cmd = L"\"" + std::filesystem::path(argv[0]).wstring() + L"\" late-writer";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
#else
    if (fork() == 0) {
      execl(argv[0], argv[0], "late-writer", static_cast<char*>(nullptr));
      _exit(1);
    }
#endif
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
  }
  if (mode == "wait-for" && argc > 2) {
    // Writes its process id, then runs until the named file exists (a minute at most).
    std::ofstream(argv[2] + std::string(".pid")) << getpid();
    for (int i = 0; i < 600 && !std::filesystem::exists(argv[2]); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
  }
#ifndef _WIN32
  if (mode == "daemon" && argc > 2) {
    // Starts a daemon as such programs do (fork, setsid, fork again, standard handles to /dev/null), which
    // writes its process id and runs for ever; then prints, and exits or, with "hang", waits for ever.
    if (fork() == 0) {
      setsid();
      if (fork() == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0), dup2(null, 1), dup2(null, 2);
        std::ofstream(argv[2] + std::string(".daemon")) << getpid();
        hangForever();
      }
      _exit(0);
    }
    // The daemon runs before the tool goes on: it has written its process id.
    const std::string written = argv[2] + std::string(".daemon");
    std::error_code missing;
    for (int i = 0; i < 1000 && (std::filesystem::file_size(written, missing) == 0 || missing); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::cout << "started\n" << std::flush;
    if (argc > 3 && std::string(argv[3]) == "hang") hangForever();
    return 0;
  }
#endif
  if (mode == "late-writer") {
    std::cout << "from its child\n" << std::flush;
    hangForever();
  }
  if (mode == "hold" && argc > 2) {
    // Runs "hang" as Meterly runs a tool, after writing its own process id; killed, it must take it along.
    std::ofstream(argv[2] + std::string(".holder")) << getpid();
    // With "daemon" the tool it runs starts a daemon and waits.
    const bool daemon = argc > 3 && std::string(argv[3]) == "daemon";
    meterly::platform::ProcessSpec spec{argv[0], daemon ? std::vector<std::string>{"daemon", argv[2], "hang"}
                                                        : std::vector<std::string>{"hang", argv[2]},
                                        std::nullopt};
    meterly::platform::runProcess(spec, std::chrono::steady_clock::now() + std::chrono::seconds(60));
    return 0;
  }
  if (mode == "hang" || mode == "hang-child") {
    // Writes its process id, then waits for ever; "hang" first starts a child that does the same.
    if (argc > 2) std::ofstream(argv[2] + std::string(mode == "hang" ? ".parent" : ".child")) << getpid();
    if (mode == "hang" && argc > 2) {
#ifdef _WIN32
      std::wstring cmd = L"\"" + std::filesystem::path(argv[0]).wstring() + L"\" hang-child \"" +
                         std::filesystem::path(argv[2]).wstring() + L"\"";
      STARTUPINFOW si{};
      si.cb = sizeof si;
      PROCESS_INFORMATION pi{};
      CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
#else
      if (fork() == 0) {
        execl(argv[0], argv[0], "hang-child", argv[2], static_cast<char*>(nullptr));
        _exit(1);
      }
#endif
    }
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return 2;
}
