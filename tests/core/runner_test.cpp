// The command runner with real child processes: output, errors, time-outs that leave nothing running, and
// the WSL branch through a stand-in wsl.exe on the search path.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "providers/runner.hpp"
#include "util/text.hpp"
#include "support/temp_dir.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace meterly {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

fs::path childProgram() {
  const fs::path dir = platform::hostSystem().executablePath()->parent_path();
#ifdef _WIN32
  return dir / "runner_child.exe";
#else
  return dir / "runner_child";
#endif
}

bool processAlive(long pid) {
#ifdef _WIN32
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!h) return false;
  const bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return alive;
#else
  if (::kill(static_cast<pid_t>(pid), 0) != 0) return false;
  // A killed process whose parent is gone may wait as a zombie for init to reap it: it no longer runs.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return !(close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z');
#endif
}

long readPid(const fs::path& p) {
  for (int i = 0; i < 200; ++i) {
    std::ifstream f(p);
    long pid = 0;
    if (f >> pid) return pid;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return 0;
}

Source localSource(const fs::path& folder) { return Source{"Windows", pathToUtf8(folder), folder, std::nullopt}; }

TEST(ShellQuote, SafeSetAndQuoting) {
  struct Case {
    std::string_view in, out;
  };
  static const Case cases[] = {
      {"agy", "agy"},     {"--print", "--print"}, {"/usage", "/usage"}, {"30s", "30s"},
      {"it's", "'it'\\''s'"}, {"a b", "'a b'"},   {"ação", "'ação'"},   {"", ""},
      {"$HOME/x=1", "$HOME/x=1"}, {"a;b", "'a;b'"}, {"''", "''\\'''\\'''"},
  };
  for (const auto& c : cases) EXPECT_EQ(shellQuote(c.in), c.out) << c.in;
}

TEST(RunnerProcess, WslAndLocalCommandLines) {
  const Source wsl{"WSL: Ubuntu", "\\\\wsl.localhost\\Ubuntu\\home\\ana\\.gemini", "/x", WslTarget{"Ubuntu", "/home/ana"}};
  const auto spec = buildProcess(wsl, "agy", {"--print", "/usage"});
  EXPECT_EQ(spec.program, "wsl.exe");
  EXPECT_EQ(spec.args, (std::vector<std::string>{"-d", "Ubuntu", "--cd", "/home/ana", "-e", "sh", "-lc",
                                                 "PATH=\"$HOME/.local/bin:$PATH\" exec agy --print /usage"}));
  EXPECT_FALSE(spec.workingDirectory);
  EXPECT_EQ(buildProcess(wsl, "agy", {}).args.back(), "PATH=\"$HOME/.local/bin:$PATH\" exec agy ");

  const fs::path home = fs::path("home") / "ana" / ".gemini";
  const auto local = buildProcess(localSource(home), "agy", {"a b"});
  EXPECT_EQ(local.program, "agy");
  EXPECT_EQ(local.args, std::vector<std::string>{"a b"});
  EXPECT_EQ(local.workingDirectory, home.parent_path());
}

TEST(Runner, OutputOnlyAndExitCodes) {
  test::TempDir tmp;
  const Source source = localSource(tmp.mkdir(".tool"));
  const std::string child = pathToUtf8(childProgram());

  const RunResult ok = runTool(source, child, {"print"}, seconds(20));
  ASSERT_TRUE(std::holds_alternative<std::string>(ok)) << std::get<RunError>(ok).message;
  std::string text = std::get<std::string>(ok);
  std::erase(text, '\r');
  EXPECT_EQ(text, "saída \xC3\xA7 \xEF\xBF\xBD ok\n") << "standard output only, invalid UTF-8 replaced";

  const RunResult args = runTool(source, child, {"args", "a b", "it's", "", "c\"d"}, seconds(20));
  ASSERT_TRUE(std::holds_alternative<std::string>(args));
  text = std::get<std::string>(args);
  std::erase(text, '\r');
  EXPECT_EQ(text, "[a b]\n[it's]\n[]\n[c\"d]\n");

  const RunResult cwd = runTool(source, child, {"pwd"}, seconds(20));
  ASSERT_TRUE(std::holds_alternative<std::string>(cwd));
  text = std::get<std::string>(cwd);
  std::erase(text, '\r');
  std::erase(text, '\n');
  EXPECT_TRUE(fs::equivalent(fs::path(text), tmp.path())) << text;

  const RunResult fail = runTool(source, child, {"fail"}, seconds(20));
  ASSERT_TRUE(std::holds_alternative<RunError>(fail));
  EXPECT_EQ(std::get<RunError>(fail).message, child + " terminou com erro (exit code: 1)");

  const RunResult missing = runTool(source, "meterly-no-such-program", {}, seconds(20));
  ASSERT_TRUE(std::holds_alternative<RunError>(missing));
  EXPECT_EQ(std::get<RunError>(missing).message, "não foi possível rodar meterly-no-such-program");
  EXPECT_FALSE(std::get<RunError>(missing).cause.empty());
}

TEST(Runner, TimeOutKillsTheWholeTree) {
  test::TempDir tmp;
  const Source source = localSource(tmp.mkdir(".tool"));
  const fs::path pids = tmp.path() / "pid";
  const auto start = steady_clock::now();
  const RunResult r = runTool(source, pathToUtf8(childProgram()), {"hang", pathToUtf8(pids)}, milliseconds(1500));
  EXPECT_LT(steady_clock::now() - start, seconds(10));
  ASSERT_TRUE(std::holds_alternative<RunError>(r));
  EXPECT_EQ(std::get<RunError>(r).message, pathToUtf8(childProgram()) + " não respondeu a tempo");
  const long parent = readPid(fs::path(pathToUtf8(pids) + ".parent"));
  const long child = readPid(fs::path(pathToUtf8(pids) + ".child"));
  ASSERT_GT(parent, 0);
  ASSERT_GT(child, 0);
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = !processAlive(parent) && !processAlive(child);
    if (!gone) std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_TRUE(gone) << "nothing keeps running after the time-out";
}

TEST(Runner, ToolsDieWithMeterly) {
  // A process that runs a tool as Meterly does is killed outright; the tool and its child go with it.
  test::TempDir tmp;
  const fs::path pids = tmp.path() / "pid";
  std::thread holder([&] { runTool(localSource(tmp.mkdir(".t")), pathToUtf8(childProgram()), {"hold", pathToUtf8(pids)}, seconds(60)); });
  const long held = readPid(fs::path(pathToUtf8(pids) + ".holder"));
  const long parent = readPid(fs::path(pathToUtf8(pids) + ".parent"));
  const long child = readPid(fs::path(pathToUtf8(pids) + ".child"));
  ASSERT_GT(held, 0);
  ASSERT_GT(parent, 0);
  ASSERT_GT(child, 0);
#ifdef _WIN32
  HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(held));
  ASSERT_TRUE(h);
  TerminateProcess(h, 9);
  CloseHandle(h);
#else
  ::kill(static_cast<pid_t>(held), SIGKILL);
#endif
  holder.join();
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = !processAlive(parent) && !processAlive(child);
    if (!gone) std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_TRUE(gone) << "no tool is left running as an orphan";
  if (!gone) {
#ifndef _WIN32
    ::kill(static_cast<pid_t>(parent), SIGKILL);
    ::kill(static_cast<pid_t>(child), SIGKILL);
#endif
  }
}

#ifndef _WIN32
TEST(Runner, ADaemonAToolStartedEndsWithTheRun) {
  // A tool that starts a daemon (its own session, its parent gone, its handles closed): the daemon ends
  // with the run, whether the tool exits, times out, or the process running it is killed outright.
  test::TempDir tmp;
  const Source source = localSource(tmp.mkdir(".t"));
  const auto daemonGone = [](const fs::path& pids) {
    const long daemon = readPid(fs::path(pathToUtf8(pids) + ".daemon"));
    if (daemon <= 0) return false;
    for (int i = 0; i < 500; ++i) {
      if (!processAlive(daemon)) return true;
      std::this_thread::sleep_for(milliseconds(10));
    }
    ::kill(static_cast<pid_t>(daemon), SIGKILL);
    return false;
  };
  const fs::path exits = tmp.path() / "exits";
  const RunResult done = runTool(source, pathToUtf8(childProgram()), {"daemon", pathToUtf8(exits)}, seconds(30));
  ASSERT_TRUE(std::holds_alternative<std::string>(done));
  EXPECT_EQ(std::get<std::string>(done), "started\n");
  EXPECT_TRUE(daemonGone(exits)) << "the tool exited";

  const fs::path hangs = tmp.path() / "hangs";
  const RunResult late =
      runTool(source, pathToUtf8(childProgram()), {"daemon", pathToUtf8(hangs), "hang"}, milliseconds(1500));
  EXPECT_TRUE(std::holds_alternative<RunError>(late));
  EXPECT_TRUE(daemonGone(hangs)) << "the tool timed out";

  // Killed outright, the process running the tool takes the daemon along: its guard outlives it long enough.
  const fs::path killed = tmp.path() / "killed";
  std::thread holder([&] {
    runTool(source, pathToUtf8(childProgram()), {"hold", pathToUtf8(killed), "daemon"}, seconds(60));
  });
  const long held = readPid(fs::path(pathToUtf8(killed) + ".holder"));
  ASSERT_GT(held, 0);
  ASSERT_GT(readPid(fs::path(pathToUtf8(killed) + ".daemon")), 0);
  ::kill(static_cast<pid_t>(held), SIGKILL);
  holder.join();
  EXPECT_TRUE(daemonGone(killed)) << "the process running the tool was killed";
}
#endif

TEST(Runner, OutputIsCappedAndAChildLeftBehindIsNotWaitedFor) {
  test::TempDir tmp;
  const Source source = localSource(tmp.mkdir(".t"));
  // An answer too large to hold is an unreadable one: empty, at once, and the tool is gone.
  auto start = steady_clock::now();
  const RunResult flood = runTool(source, pathToUtf8(childProgram()), {"flood"}, seconds(60));
  EXPECT_LT(steady_clock::now() - start, seconds(30));
  ASSERT_TRUE(std::holds_alternative<std::string>(flood));
  EXPECT_EQ(std::get<std::string>(flood), "");
  // The tool exits and leaves a child holding its output: what both wrote is used, without waiting for
  // the time-out.
  start = steady_clock::now();
  const RunResult left = runTool(source, pathToUtf8(childProgram()), {"leave-child"}, seconds(30));
  EXPECT_LT(steady_clock::now() - start, seconds(10));
  ASSERT_TRUE(std::holds_alternative<std::string>(left));
  std::string text = std::get<std::string>(left);
  std::erase(text, '\r');  // a Windows console program writes CR LF
  EXPECT_EQ(text, "from the tool\nfrom its child\n");
}

#ifdef _WIN32
TEST(Runner, AToolInheritsOnlyItsOwnHandles) {
  // Another part of the process holds an inheritable pipe end at the moment a tool starts (another refresh's
  // tool being started, say). The tool must not inherit it: else whoever reads that pipe waits for the tool.
  test::TempDir tmp;
  HANDLE read = nullptr, write = nullptr;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  ASSERT_TRUE(CreatePipe(&read, &write, &inheritable, 0));
  const fs::path release = tmp.path() / "release";
  std::thread longRun([&] {
    runTool(localSource(tmp.mkdir(".long")), pathToUtf8(childProgram()), {"wait-for", pathToUtf8(release)}, seconds(90));
  });
  const long longPid = readPid(fs::path(pathToUtf8(release) + ".pid"));
  ASSERT_GT(longPid, 0);
  CloseHandle(write);
  DWORD available = 0;
  const BOOL open = PeekNamedPipe(read, nullptr, 0, nullptr, &available, nullptr);
  const DWORD why = GetLastError();
  EXPECT_FALSE(open) << "the running tool holds a pipe end that is not its own";
  EXPECT_EQ(why, static_cast<DWORD>(ERROR_BROKEN_PIPE));
  CloseHandle(read);
  // A second tool started and ended while the first still runs returns without waiting for it.
  const RunResult quick = runTool(localSource(tmp.mkdir(".quick")), pathToUtf8(childProgram()), {"print"}, seconds(60));
  EXPECT_TRUE(std::holds_alternative<std::string>(quick));
  EXPECT_TRUE(processAlive(longPid)) << "the quick tool's run ended while the long one was still running";
  std::ofstream(release) << "go";
  longRun.join();
}
#endif

TEST(Runner, AStopRequestEndsTheRun) {
  test::TempDir tmp;
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(milliseconds(300));
    stop.request_stop();
  });
  const auto start = steady_clock::now();
  const RunResult r = runTool(localSource(tmp.mkdir(".t")), pathToUtf8(childProgram()), {"hang"}, seconds(60), stop.get_token());
  stopper.join();
  EXPECT_LT(steady_clock::now() - start, seconds(10));
  EXPECT_TRUE(std::holds_alternative<RunError>(r));
}

TEST(Runner, WslBranchThroughAStandIn) {
  test::TempDir tmp;
  const fs::path bin = tmp.mkdir("bin");
#ifdef _WIN32
  fs::copy_file(childProgram(), bin / "wsl.exe");
  const std::wstring oldPath = _wgetenv(L"PATH") ? _wgetenv(L"PATH") : L"";
  _wputenv_s(L"PATH", (bin.wstring() + L";" + oldPath).c_str());
#else
  // The stand-in checks its eight arguments like the real one and runs the script with sh in the folder.
  {
    std::ofstream f(bin / "wsl.exe");
    f << "#!/bin/sh\n"
         "[ \"$#\" -eq 8 ] && [ \"$1\" = -d ] && [ \"$3\" = --cd ] && [ \"$5\" = -e ] && [ \"$6\" = sh ] && [ \"$7\" = -lc ] || exit 64\n"
         "cd \"$4\" || exit 65\n"
         "HOME=\"$4\" exec sh -c \"$8\"\n";
  }
  fs::permissions(bin / "wsl.exe", fs::perms::owner_all);
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
  // The tool inside "WSL": a script in ~/.local/bin, which the runner puts first on the search path.
  const fs::path linuxHome = tmp.mkdir("home/ana");
  tmp.mkdir("home/ana/.local/bin");
  {
    std::ofstream f(linuxHome / ".local/bin/agy");
    f << "#!/bin/sh\nprintf '%s|' \"$@\"; pwd\n";
  }
  fs::permissions(linuxHome / ".local/bin/agy", fs::perms::owner_all);
#endif
  Source wsl{"WSL: Ubuntu", "\\\\wsl.localhost\\Ubuntu\\home\\ana\\.gemini", tmp.path() / "nowhere", WslTarget{"Ubuntu", ""}};
#ifdef _WIN32
  wsl.wsl->dir = "/home/ana";
#else
  wsl.wsl->dir = linuxHome.string();
#endif
  const RunResult r = runTool(wsl, "agy", {"--print", "it's here"}, seconds(20));
#ifdef _WIN32
  _wputenv_s(L"PATH", oldPath.c_str());
#else
  setenv("PATH", oldPath.c_str(), 1);
#endif
  ASSERT_TRUE(std::holds_alternative<std::string>(r)) << std::get<RunError>(r).message;
  std::string text = std::get<std::string>(r);
  std::erase(text, '\r');
#ifdef _WIN32
  EXPECT_EQ(text, "distro=Ubuntu\ndir=/home/ana\nscript=PATH=\"$HOME/.local/bin:$PATH\" exec agy --print 'it'\\''s here'\n");
#else
  EXPECT_EQ(text, "--print|it's here|" + linuxHome.string() + "\n");
  // A tool missing inside the distribution: the shell's exit code 127.
  setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
  const RunResult missing = runTool(wsl, "meterly-missing-tool", {}, seconds(20));
  setenv("PATH", oldPath.c_str(), 1);
  ASSERT_TRUE(std::holds_alternative<RunError>(missing));
  EXPECT_EQ(std::get<RunError>(missing).message, "meterly-missing-tool terminou com erro (exit code: 127)");
#endif
}

}  // namespace
}  // namespace meterly
