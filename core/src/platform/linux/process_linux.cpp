// POSIX back end of child processes: a small guard process leads a process group of its own, is the
// sub-reaper of everything below it and starts the program there. Whatever the program starts stays below
// the guard, even a daemon that leaves the group with setsid() and its parent behind; when the run ends
// (the program done, a time-out, a stop, or Meterly gone) the guard kills all of it before it ends itself.
// Pipes polled against the deadline.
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

// How long the guard may take to end what is below it before it and its group are killed outright.
constexpr std::chrono::seconds kGuardEnds{5};

// Ends the run: the guard kills everything below it and exits; one that does not within kGuardEnds is
// killed with its group. The guard is reaped either way.
void endRun(pid_t guard) {
  ::kill(guard, SIGHUP);
  const auto until = std::chrono::steady_clock::now() + kGuardEnds;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(guard, &status, WNOHANG);
    if (done == guard || (done < 0 && errno != EINTR)) return;
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::kill(-guard, SIGKILL);
  ::kill(guard, SIGKILL);
  while (::waitpid(guard, &status, 0) < 0 && errno == EINTR) {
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

// The guard's children, from /proc (only calls that are safe after fork: no allocation). At most `max`;
// -1 when /proc cannot be read.
int readChildren(pid_t self, pid_t* into, int max) {
  char path[64] = "/proc/self/task/";
  int at = 16;
  char digits[16];
  int n = 0;
  for (pid_t v = self; v > 0 && n < 15; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
  while (n > 0) path[at++] = digits[--n];
  for (const char* tail = "/children"; *tail; ++tail) path[at++] = *tail;
  path[at] = '\0';
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[4096];
  int count = 0;
  long value = 0;
  bool inNumber = false;
  for (;;) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      if (buf[i] >= '0' && buf[i] <= '9') {
        value = value * 10 + (buf[i] - '0');
        inNumber = true;
      } else if (inNumber) {
        if (count < max) into[count++] = static_cast<pid_t>(value);
        value = 0;
        inNumber = false;
      }
    }
  }
  if (inNumber && count < max) into[count++] = static_cast<pid_t>(value);
  ::close(fd);
  return count;
}

// Kills everything below the guard and reaps it. The guard is their sub-reaper, so a process whose parent
// is killed comes here and is found on the next pass, however deep it was or whichever session it made.
void killEverythingBelow(pid_t self) {
  pid_t children[256];
  for (;;) {
    const int n = readChildren(self, children, 256);
    if (n < 0) {
      // No /proc: the group is what can be reached, this guard included.
      ::kill(0, SIGKILL);
      ::_exit(137);
    }
    for (int i = 0; i < n; ++i) {
      ::kill(-children[i], SIGKILL);  // a child that made a group or session of its own leads it
      ::kill(children[i], SIGKILL);
    }
    int status = 0;
    pid_t done;
    while ((done = ::waitpid(-1, &status, 0)) < 0 && errno == EINTR) {
    }
    if (done < 0) return;  // nothing left below
  }
}

// The child of Meterly: leader of the program's process group and sub-reaper of everything the program
// starts, it starts the program and waits. When the program ends, its wait status goes to Meterly through
// `statusOut`, and the guard stays while anything the program left runs, until Meterly ends the run
// (SIGHUP). When Meterly goes (killed outright too) the kernel sends the same signal. Either way it kills
// everything below it, then ends. Only calls that are safe between fork and exec are made here.
[[noreturn]] void guardChild(const char* file, char* const* argv, const char* cwd, int out, int err, int report,
                             int statusOut, pid_t parent) {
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
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  const pid_t self = ::getpid();
  const pid_t program = ::fork();
  if (program < 0) {
    writeErrno(report, errno);
    ::_exit(127);
  }
  if (program == 0) {
    ::close(statusOut);
    execProgram(file, argv, cwd, out, err, report);
  }
  ::close(out);
  ::close(err);
  ::close(report);
  bool programEnded = false;
  for (;;) {
    int sig = 0;
    if (::sigwait(&awaited, &sig) != 0) continue;
    if (sig == SIGHUP) {
      killEverythingBelow(self);
      ::_exit(programEnded ? 0 : 137);
    }
    // Reaps what ended: the program, or what it left behind and that ended since.
    bool left = true;
    for (;;) {
      int status = 0;
      const pid_t done = ::waitpid(-1, &status, WNOHANG);
      if (done < 0 && errno == EINTR) continue;
      if (done < 0) {
        left = false;  // nothing below any more
        break;
      }
      if (done == 0) break;
      if (done == program) {
        programEnded = true;
        writeErrno(statusOut, status);
        ::close(statusOut);
      }
    }
    if (programEnded && !left) ::_exit(0);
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
  int statusPipe[2];
  if (::pipe2(statusPipe, O_CLOEXEC) != 0) return {ProcessOutcome::Kind::StartFailed, lastError(), 0, {}};
  Fd statusRead{statusPipe[0]}, statusWrite{statusPipe[1]};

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
    ::close(statusRead.fd);
    guardChild(file.c_str(), argv.data(), cwd.empty() ? nullptr : cwd.c_str(), outWrite.fd, errWrite.fd,
               reportWrite.fd, statusWrite.fd, parent);
  }
  ::setpgid(pid, pid);  // also done by the child: whichever runs first, the group exists before a kill
  outWrite.reset();
  errWrite.reset();
  reportWrite.reset();
  statusWrite.reset();
  {
    // The report pipe closes at the exec; an errno arrives only when the program could not be started.
    int failure = 0;
    ssize_t got;
    while ((got = ::read(reportRead.fd, &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof failure)) {
      endRun(pid);
      return {ProcessOutcome::Kind::StartFailed, std::error_code(failure, std::system_category()), 0, {}};
    }
  }

  // Both pipes to their end or, once the program has exited, for a short grace; the stop request is
  // looked at every 50 ms.
  char buf[65536];
  bool exited = false;
  bool guardReaped = false;
  int status = 0;
  ::fcntl(statusRead.fd, F_SETFL, O_NONBLOCK);
  std::chrono::steady_clock::time_point readUntil = deadline;
  // The program's end comes from the guard as its wait status; a guard that went without saying it (killed
  // from outside) ended the run with its own.
  const auto reap = [&] {
    if (exited) return;
    int got = 0;
    const ssize_t n = ::read(statusRead.fd, &got, sizeof got);
    if (n == static_cast<ssize_t>(sizeof got)) {
      status = got;
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      return;
    } else {
      pid_t done;
      while ((done = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
      }
      guardReaped = true;
    }
    exited = true;
    readUntil = std::min(deadline, std::chrono::steady_clock::now() + kExitGrace);
  };
  const auto finish = [&] {
    if (!guardReaped) endRun(pid);
    guardReaped = true;
  };
  while (outRead.fd >= 0 || errRead.fd >= 0) {
    reap();
    const auto now = std::chrono::steady_clock::now();
    if (stop.stop_requested() || (!exited && now >= deadline)) {
      finish();
      out.kind = stop.stop_requested() ? ProcessOutcome::Kind::Stopped : ProcessOutcome::Kind::TimedOut;
      out.standardOutput.clear();
      return out;
    }
    if (exited && now >= readUntil) break;  // what the program left running with our pipes goes below
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(readUntil - now).count();
    pollfd fds[2];
    nfds_t n = 0;
    if (outRead.fd >= 0) fds[n++] = {outRead.fd, POLLIN, 0};
    if (errRead.fd >= 0) fds[n++] = {errRead.fd, POLLIN, 0};
    const int ready = ::poll(fds, n, static_cast<int>(std::min<long long>(left + 1, 50)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      out.error = lastError();
      finish();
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
          finish();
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
      finish();
      out.kind = stop.stop_requested() ? ProcessOutcome::Kind::Stopped : ProcessOutcome::Kind::TimedOut;
      out.standardOutput.clear();
      return out;
    }
    pollfd wait{statusRead.fd, POLLIN, 0};
    ::poll(&wait, 1, 50);
  }
  // The run ends with the program: whatever it left running, in its group or not, goes now.
  finish();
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
