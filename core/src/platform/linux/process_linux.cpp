// POSIX back end of child processes: posix_spawnp in a process group of its own, so that a kill reaches
// everything the program started; pipes polled against the deadline.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

void killAndReap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

ProcessOutcome runProcess(const ProcessSpec& spec, std::chrono::steady_clock::time_point deadline,
                          std::stop_token stop) {
  ProcessOutcome out;
  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return {ProcessOutcome::Kind::StartFailed, lastError(), 0, {}};
  Fd outRead{outPipe[0]}, outWrite{outPipe[1]};
  if (::pipe2(errPipe, O_CLOEXEC) != 0) return {ProcessOutcome::Kind::StartFailed, lastError(), 0, {}};
  Fd errRead{errPipe[0]}, errWrite{errPipe[1]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outWrite.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, errWrite.fd, 2);
  if (spec.workingDirectory) posix_spawn_file_actions_addchdir_np(&actions, spec.workingDirectory->c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(spec.program.c_str()));
  for (const auto& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, spec.program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return {ProcessOutcome::Kind::StartFailed, std::error_code(rc, std::system_category()), 0, {}};
  outWrite.reset();
  errWrite.reset();

  // Both pipes to their end, then the exit; the stop request is looked at every 50 ms.
  char buf[65536];
  while (outRead.fd >= 0 || errRead.fd >= 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline || stop.stop_requested()) {
      killAndReap(pid);
      out.kind = stop.stop_requested() ? ProcessOutcome::Kind::Stopped : ProcessOutcome::Kind::TimedOut;
      return out;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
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
        out.standardOutput.append(buf, static_cast<std::size_t>(got));
      }  // standard error is read only to keep the child from blocking, then dropped
    }
  }
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status)) {
        out.kind = ProcessOutcome::Kind::Exited;
        out.exitCode = WEXITSTATUS(status);
      } else {
        out.kind = ProcessOutcome::Kind::Signalled;
        out.exitCode = WTERMSIG(status);
      }
      return out;
    }
    if (done < 0 && errno != EINTR) {
      out.error = lastError();
      out.kind = ProcessOutcome::Kind::Failed;
      return out;
    }
    if (std::chrono::steady_clock::now() >= deadline || stop.stop_requested()) {
      killAndReap(pid);
      out.kind = stop.stop_requested() ? ProcessOutcome::Kind::Stopped : ProcessOutcome::Kind::TimedOut;
      return out;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace meterly::platform
