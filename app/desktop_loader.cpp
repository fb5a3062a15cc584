// `meterly` without arguments on Linux, and the popover's process it starts. The desktop application (GTK and
// the libraries it brings) and the popover (WebKitGTK and the hundred-odd libraries it brings) are modules
// the program carries inside itself: each is loaded only here, so the commands start without those libraries
// (a tenth of a second of loading and about 40 MB each time), the tray's process never loads WebKitGTK, and
// the program stays one file, which the updater replaces whole.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "desktop.hpp"

// The modules' bytes (desktop_module.cpp).
extern "C" const unsigned char meterly_desktop_module_start[];
extern "C" const unsigned char meterly_desktop_module_end[];
extern "C" const unsigned char meterly_popover_module_start[];
extern "C" const unsigned char meterly_popover_module_end[];

namespace meterly::app {
namespace {

// How one way of loading ended: loaded, not possible here (the next way is tried), or failed for a reason
// no other place would change (a library the module needs is missing), which ends the search.
enum class Outcome { Loaded, NotHere, Failed };

struct Attempt {
  Outcome outcome;
  void* module = nullptr;
};

// One carried module: its bytes, the name its files take, and its entry point.
struct Module {
  const unsigned char* start;
  const unsigned char* end;
  const char* name;
  const char* entry;
};

// The module's bytes in the program were read once, to be written out; the process that runs all day need
// not keep them (about 3 MiB). They are read-only pages of the program's file, so letting them go loses
// nothing: should they be read again, they come back from the file.
void forgetBytes(const Module& module) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto first = (reinterpret_cast<std::uintptr_t>(module.start) + page - 1) / page * page;
  const auto last = reinterpret_cast<std::uintptr_t>(module.end) / page * page;
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

bool writeModule(int fd, const Module& module, std::string& error) {
  const unsigned char* p = module.start;
  while (p < module.end) {
    const ssize_t n = write(fd, p, static_cast<std::size_t>(module.end - p));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = std::strerror(n < 0 ? errno : EIO);
      return false;
    }
    p += n;
  }
  forgetBytes(module);
  return true;
}

// Whether code may be mapped from the file: a memory file made non-executable, or a folder on a file system
// mounted noexec, refuses it.
bool canHoldCode(int fd) {
  void* page = mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE, fd, 0);
  if (page == MAP_FAILED) return false;
  munmap(page, 4096);
  return true;
}

// Loads the module written to `fd`, opened by `path`. A path that cannot be opened, or a file that cannot
// hold code, is "not here"; any other failure is the module's own.
Attempt load(int fd, const std::string& path, const Module& carried, std::string& error) {
  if (!writeModule(fd, carried, error)) return {Outcome::NotHere};
  if (access(path.c_str(), R_OK) != 0) {
    error = path + ": " + std::strerror(errno);
    return {Outcome::NotHere};
  }
  if (!canHoldCode(fd)) {
    error = path + ": " + std::strerror(errno);
    return {Outcome::NotHere};
  }
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module) return {Outcome::Loaded, module};
  const char* why = dlerror();
  error = why ? why : "dlopen failed";
  return {Outcome::Failed};
}

// A memory file: nothing is written to disk. Systems that make memory files non-executable by default
// accept MFD_EXEC; kernels older than that flag refuse it, and get the call without it.
Attempt loadFromMemoryFile(const Module& carried, std::string& error) {
  constexpr unsigned kExec = 0x10U;  // MFD_EXEC, newer than this system's headers may be
  int fd = memfd_create(carried.name, MFD_CLOEXEC | kExec);
  if (fd < 0 && errno == EINVAL) fd = memfd_create(carried.name, MFD_CLOEXEC);
  if (fd < 0) {
    error = std::string("memfd_create: ") + std::strerror(errno);
    return {Outcome::NotHere};
  }
  const Attempt attempt = load(fd, "/proc/self/fd/" + std::to_string(fd), carried, error);
  close(fd);  // the loaded module keeps its mapping
  return attempt;
}

// A folder where nobody else can replace a file of ours between its writing and its loading: one of this
// user's own that no one else may write to, or one of root's with the sticky bit (such as /tmp).
bool privateEnough(const char* folder, std::string& error) {
  const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat info {};
  const bool known = fd >= 0 && fstat(fd, &info) == 0;
  const int saved = errno;
  if (fd >= 0) close(fd);
  if (!known) {
    error = std::string(folder) + ": " + std::strerror(saved);
    return false;
  }
  const bool own = info.st_uid == geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  const bool sharedButSticky = info.st_uid == 0 && (info.st_mode & S_ISVTX) != 0;
  if (!own && !sharedButSticky) {
    error = std::string(folder) + ": others may write to this folder";
    return false;
  }
  return true;
}

// Where a memory file cannot be used (no /proc, or memory files kept from holding code): a file only this
// user can open, in the user's runtime folder, the temporary folder or, where those cannot hold code
// either, the user's cache folder; removed as soon as it is loaded.
Attempt loadFromPrivateFile(const Module& carried, std::string& error) {
  const char* home = std::getenv("HOME");
  const std::string homeCache = home && *home == '/' ? std::string(home) + "/.cache" : std::string();
  const char* const folders[] = {std::getenv("XDG_RUNTIME_DIR"), std::getenv("TMPDIR"), "/tmp",
                                 std::getenv("XDG_CACHE_HOME"), homeCache.c_str()};
  for (const char* folder : folders) {
    if (!folder || *folder != '/') continue;
    std::string reason;
    if (!privateEnough(folder, reason)) {
      error += "; " + reason;
      continue;
    }
    std::string path = std::string(folder) + "/" + carried.name + "-XXXXXX";
    const int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
      error += "; " + std::string(folder) + ": " + std::strerror(errno);
      continue;
    }
    const Attempt attempt = load(fd, path, carried, reason);
    unlink(path.c_str());
    close(fd);
    if (attempt.outcome != Outcome::NotHere) {
      if (attempt.outcome == Outcome::Failed) error = reason;
      return attempt;
    }
    error += "; " + reason;
  }
  return {Outcome::NotHere};
}

int runModule(const Module& carried, const char* argv0, const char* what) {
  std::string error;
  Attempt attempt = loadFromMemoryFile(carried, error);
  if (attempt.outcome == Outcome::NotHere) attempt = loadFromPrivateFile(carried, error);
  using Entry = int (*)(const char*);
  const auto entry =
      attempt.module ? reinterpret_cast<Entry>(dlsym(attempt.module, carried.entry)) : nullptr;
  if (!entry) {
    std::cerr << "meterly: não foi possível carregar " << what << " ("
              << (attempt.module ? "o módulo não tem ponto de entrada" : error) << ")\n";
    return 1;
  }
  return entry(argv0);
}

}  // namespace

int runDesktop(const char* argv0) {
  return runModule({meterly_desktop_module_start, meterly_desktop_module_end, "meterly-desktop", "meterly_desktop_main"},
                   argv0, "o aplicativo da bandeja");
}

int runPopoverProcess(const char* argv0) {
  return runModule({meterly_popover_module_start, meterly_popover_module_end, "meterly-popover", "meterly_popover_main"},
                   argv0, "a janela do aplicativo");
}

}  // namespace meterly::app
