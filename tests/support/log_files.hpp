#pragma once
// Writing session logs with chosen modification times, for ledger and activity tests.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string_view>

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

}  // namespace meterly::test
