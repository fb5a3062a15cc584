// POSIX back end of child processes: a small guard process leads a process group of its own and starts
// the program in it, so that a kill reaches everything the program started, and the guard kills that group
// when Meterly goes; pipes polled against the deadline.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "platform/process.hpp"

extern char** environ;

namespace meterly::platform {
namespace {

std::error_code lastError() { return {errno, std::system_category()}; }

struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// What a reaped program left running in its group.
void killLeftovers(pid_t group) { ::kill(-group, SIGKILL); }

void killAndReap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// The file the program name leads to, searched on PATH as a shell would. Done before the fork: the child
// may only make calls that are safe between fork and exec.
std::string findProgram(const std::string& program) {
  if (program.empty() || program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  for (;;) {
    const auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + program;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return {};
}

void writeErrno(int report, int value) {
  while (::write(report, &value, sizeof value) < 0 && errno == EINTR) {
  }
}

// The program itself, in the grandchild: standard handles, folder, then exec. On failure the errno goes
// through `report`.
[[noreturn]] void execProgram(const char* file, char* const* argv, const char* cwd, int out, int err, int report) {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // dies with its guard
  int failure = 0;
  const int null = ::open("/dev/null", O_RDONLY);
  if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) failure = errno;
  if (!failure && cwd && ::chdir(cwd) != 0) failure = errno;
  if (!failure) {
    ::execve(file, argv, environ);
    failure = errno;
  }
  writeErrno(report, failure);
  ::_exit(127);
}

// The child of Meterly: leader of the program's process group, it starts the program and waits. When
// Meterly goes (killed outright too) the kernel tells it, and it kills the whole group, so that neither the
// program nor anything the program started lives on. When the program ends it ends the same way.
// Only calls that are safe between fork and exec are made here.
[[noreturn]] void guardChild(const char* file, char* const* argv, const char* cwd, int out, int err, int report,
                             pid_t parent) {
  ::setpgid(0, 0);
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &byDefault, nullptr);
  sigset_t awaited;
  sigemptyset(&awaited);
  sigaddset(&awaited, SIGCHLD);
  sigaddset(&awaited, SIGHUP);
  ::sigprocmask(SIG_SETMASK, &awaited, nullptr);
  ::prctl(PR_SET_PDEATHSIG, SIGHUP);
  if (::getppid() != parent) ::_exit(127);  // Meterly went before the line above took effect
  const pid_t program = ::fork();
  if (program < 0) {
    writeErrno(report, errno);
    ::_exit(127);
  }
  if (program == 0) execProgram(file, argv, cwd, out, err, report);
  ::close(out);
  ::close(err);
  ::close(report);
  for (;;) {
    int sig = 0;
    if (::sigwait(&awaited, &sig) != 0) continue;
    if (sig == SIGHUP) {
      ::kill(0, SIGKILL);  // the whole group, this guard included
      ::_exit(137);
    }
    int status = 0;
    if (::waitpid(program, &status, WNOHANG) != program) continue;
    if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
    // Ended by a signal: end by the same one, so that Meterly sees what the program met.
    const int signal = WTERMSIG(status);
    ::sigaction(signal, &byDefault, nullptr);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, signal);
    ::sigprocmask(SIG_UNBLOCK, &just, nullptr);
    ::kill(::getpid(), signal);
    ::_exit(128 + signal);
  }
}

}  // namespace

ProcessOutcome runProcess(const ProcessSpec& spec, std::chrono::steady_clock::time_point deadline,
                          std::stop_token stop) {
  ProcessOutcome out;
  int outPipe[2], errPipe[2], reportPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return {ProcessOutcome::Kind::StartFailed, lastError(), 0, {}};
  Fd outRead{outPipe[0]}, outWrite{outPipe[1]};
  if (::pipe2(errPipe, O_CLOEXEC) != 0) return {ProcessOutcome::Kind::StartFailed, lastError(), 0, {}};
  Fd errRead{errPipe[0]}, errWrite{errPipe[1]};
  if (::pipe2(reportPipe, O_CLOEXEC) != 0) return {ProcessOutcome::Kind::StartFailed, lastError(), 0, {}};
  Fd reportRead{reportPipe[0]}, reportWrite{reportPipe[1]};

  const std::string file = findProgram(spec.program);
  if (file.empty()) return {ProcessOutcome::Kind::StartFailed, std::make_error_code(std::errc::no_such_file_or_directory), 0, {}};
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(spec.program.c_str()));
  for (const auto& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string cwd = spec.workingDirectory ? spec.workingDirectory->string() : std::string();

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return {ProcessOutcome::Kind::StartFailed, lastError(), 0, {}};
  if (pid == 0) {
    guardChild(file.c_str(), argv.data(), cwd.empty() ? nullptr : cwd.c_str(), outWrite.fd, errWrite.fd,
               reportWrite.fd, parent);
  }
  ::setpgid(pid, pid);  // also done by the child: whichever runs first, the group exists before a kill
  outWrite.reset();
  errWrite.reset();
  reportWrite.reset();
  {
    // The report pipe closes at the exec; an errno arrives only when the program could not be started.
    int failure = 0;
    ssize_t got;
    while ((got = ::read(reportRead.fd, &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof failure)) {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return {ProcessOutcome::Kind::StartFailed, std::error_code(failure, std::system_category()), 0, {}};
    }
  }

  // Both pipes to their end or, once the program has exited, for a short grace; the stop request is
  // looked at every 50 ms.
  char buf[65536];
  bool exited = false;
  int status = 0;
  std::chrono::steady_clock::time_point readUntil = deadline;
  const auto reap = [&] {
    if (exited) return;
    pid_t done;
    while ((done = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (done == pid) {
      exited = true;
      readUntil = std::min(deadline, std::chrono::steady_clock::now() + kExitGrace);
    }
  };
  while (outRead.fd >= 0 || errRead.fd >= 0) {
    reap();
    const auto now = std::chrono::steady_clock::now();
    if (stop.stop_requested() || (!exited && now >= deadline)) {
      killAndReap(pid);
      out.kind = stop.stop_requested() ? ProcessOutcome::Kind::Stopped : ProcessOutcome::Kind::TimedOut;
      out.standardOutput.clear();
      return out;
    }
    if (exited && now >= readUntil) {
      killLeftovers(pid);  // what the program left running with our pipes goes with it
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(readUntil - now).count();
    pollfd fds[2];
    nfds_t n = 0;
    if (outRead.fd >= 0) fds[n++] = {outRead.fd, POLLIN, 0};
    if (errRead.fd >= 0) fds[n++] = {errRead.fd, POLLIN, 0};
    const int ready = ::poll(fds, n, static_cast<int>(std::min<long long>(left + 1, 50)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      out.error = lastError();
      killAndReap(pid);
      out.kind = ProcessOutcome::Kind::Failed;
      out.standardOutput.clear();
      return out;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      Fd& which = fds[i].fd == outRead.fd ? outRead : errRead;
      if (got <= 0) {
        which.reset();
      } else if (&which == &outRead) {
        if (out.standardOutput.size() + static_cast<std::size_t>(got) > kMaxProcessOutput) {
          if (exited) killLeftovers(pid);
          else killAndReap(pid);
          out.kind = ProcessOutcome::Kind::OutputTooLarge;
          out.standardOutput.clear();
          out.standardOutput.shrink_to_fit();
          return out;
        }
        out.standardOutput.append(buf, static_cast<std::size_t>(got));
      }  // standard error is read only to keep the child from blocking, then dropped
    }
  }
  while (!exited) {
    reap();
    if (exited) break;
    if (std::chrono::steady_clock::now() >= deadline || stop.stop_requested()) {
      killAndReap(pid);
      out.kind = stop.stop_requested() ? ProcessOutcome::Kind::Stopped : ProcessOutcome::Kind::TimedOut;
      out.standardOutput.clear();
      return out;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) {
    out.kind = ProcessOutcome::Kind::Exited;
    out.exitCode = WEXITSTATUS(status);
  } else {
    out.kind = ProcessOutcome::Kind::Signalled;
    out.exitCode = WTERMSIG(status);
  }
  return out;
}

}  // namespace meterly::platform
