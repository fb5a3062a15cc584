#pragma once
#include <filesystem>
#include <string_view>

namespace meterly::test {

// A fresh folder under the system's temp folder, removed with everything in it at the end of the scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Creates the folder (and parents) below the temp folder and returns its path.
  std::filesystem::path mkdir(const std::filesystem::path& relative) const;
  // Writes a file (creating parents) below the temp folder and returns its path.
  std::filesystem::path write(const std::filesystem::path& relative, std::string_view content) const;

 private:
  std::filesystem::path path_;
};

}  // namespace meterly::test
