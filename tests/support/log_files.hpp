#pragma once
// Writing session logs with chosen modification times, for ledger and activity tests.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include "util/time.hpp"

namespace meterly::test {

inline void setModified(const std::filesystem::path& p, UtcTime when) {
  using namespace std::chrono;
  std::filesystem::last_write_time(
      p, file_clock::from_sys(time_point_cast<file_clock::duration>(sys_time<nanoseconds>(when.time_since_epoch()))));
}

inline void appendText(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::app);
  f.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// A link to a folder, made the way the system's own tools make one (a symbolic link; on Windows through
// the system call, which the standard library there does not use). False when the system refuses.
inline bool makeFolderLink(const std::filesystem::path& target, const std::filesystem::path& link) {
#ifdef _WIN32
  return CreateSymbolicLinkW(link.c_str(), target.c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
#else
  std::error_code ec;
  std::filesystem::create_directory_symlink(target, link, ec);
  return !ec;
#endif
}

inline bool makeFileLink(const std::filesystem::path& target, const std::filesystem::path& link) {
#ifdef _WIN32
  return CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
#else
  std::error_code ec;
  std::filesystem::create_symlink(target, link, ec);
  return !ec;
#endif
}

}  // namespace meterly::test
