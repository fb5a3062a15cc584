// `meterly` without arguments on Linux. The desktop application (GTK, WebKitGTK and the hundred-odd libraries
// they bring) is a module the program carries inside itself: it is loaded only here, so the commands start
// without those libraries (a tenth of a second of loading and some 50 MB each time), and the program stays
// one file, which the updater replaces whole.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "desktop.hpp"

// The module's bytes (desktop_module.cpp).
extern "C" const unsigned char meterly_desktop_module_start[];
extern "C" const unsigned char meterly_desktop_module_end[];

namespace meterly::app {
namespace {

bool writeModule(int fd, std::string& error) {
  const unsigned char* p = meterly_desktop_module_start;
  while (p < meterly_desktop_module_end) {
    const ssize_t n = write(fd, p, static_cast<std::size_t>(meterly_desktop_module_end - p));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = std::strerror(n < 0 ? errno : EIO);
      return false;
    }
    p += n;
  }
  return true;
}

void* openLoaded(const std::string& path, std::string& error) {
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* why = dlerror();
    error = why ? why : "dlopen failed";
  }
  return module;
}

// A memory file: nothing is written to disk. Systems that make memory files non-executable by default
// accept MFD_EXEC; kernels older than that flag refuse it, and get the call without it.
void* loadFromMemoryFile(std::string& error) {
  constexpr unsigned kExec = 0x10U;  // MFD_EXEC, newer than this system's headers may be
  int fd = memfd_create("meterly-desktop", MFD_CLOEXEC | kExec);
  if (fd < 0 && errno == EINVAL) fd = memfd_create("meterly-desktop", MFD_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  void* module = writeModule(fd, error) ? openLoaded("/proc/self/fd/" + std::to_string(fd), error) : nullptr;
  close(fd);  // the loaded module keeps its mapping
  return module;
}

// Where memory files may not hold code (or there is no /proc): a file only this user can open, in the user's
// runtime folder, the temporary folder or, where those may not hold code either, the user's cache folder;
// removed as soon as it is loaded.
void* loadFromPrivateFile(std::string& error) {
  const char* home = std::getenv("HOME");
  const std::string homeCache = home && *home == '/' ? std::string(home) + "/.cache" : std::string();
  const char* const folders[] = {std::getenv("XDG_RUNTIME_DIR"), std::getenv("TMPDIR"), "/tmp",
                                 std::getenv("XDG_CACHE_HOME"), homeCache.c_str()};
  for (const char* folder : folders) {
    if (!folder || *folder != '/') continue;
    std::string path = std::string(folder) + "/meterly-desktop-XXXXXX";
    const int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
      error = std::string(folder) + ": " + std::strerror(errno);
      continue;
    }
    void* module = writeModule(fd, error) ? openLoaded(path, error) : nullptr;
    unlink(path.c_str());
    close(fd);
    if (module) return module;
  }
  return nullptr;
}

}  // namespace

int runDesktop(const char* argv0) {
  std::string error;
  void* module = loadFromMemoryFile(error);
  if (!module) {
    std::string second;
    module = loadFromPrivateFile(second);
    if (!module && !second.empty()) error += "; " + second;
  }
  using Entry = int (*)(const char*);
  const auto entry = module ? reinterpret_cast<Entry>(dlsym(module, "meterly_desktop_main")) : nullptr;
  if (!entry) {
    std::cerr << "meterly: não foi possível carregar o aplicativo da bandeja ("
              << (module ? "o módulo não tem ponto de entrada" : error) << ")\n";
    return 1;
  }
  return entry(argv0);
}

}  // namespace meterly::app
