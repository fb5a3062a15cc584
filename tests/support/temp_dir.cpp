/*
 * Gives a test its own folder under the system's temporary folder, fills it on request and removes
 * it with everything inside on destruction.
 */
#include "support/temp_dir.hpp"

#include <atomic>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

namespace meterly::test {

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The counter keeps names within one process distinct even if the random numbers repeat.
    const auto name = "meterly-test-" + std::to_string(rd()) + "-" + std::to_string(counter++);
    std::error_code ec;
    // False for a name already taken as well as for an error, so both lead to another try.
    if (std::filesystem::create_directory(base / name, ec)) {
      path_ = base / name;
      return;
    }
  }
  throw std::runtime_error("cannot create a temp folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::mkdir(const std::filesystem::path& relative) const {
  const auto p = path_ / relative;
  std::filesystem::create_directories(p);
  return p;
}

std::filesystem::path TempDir::write(const std::filesystem::path& relative, std::string_view content) const {
  const auto p = path_ / relative;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!f) throw std::runtime_error("cannot write " + p.string());
  return p;
}

}  // namespace meterly::test
