#include "platform/files.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>

namespace meterly::platform {
namespace {

namespace fs = std::filesystem;

// The file a chain of symbolic links leads to (the path itself when it is none); a chain longer than the
// system would follow is left as it is, and the replace then fails or replaces the link.
fs::path followLinks(fs::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(path, ec)) return path;
    const fs::path to = fs::read_symlink(path, ec);
    if (ec) return path;
    // A relative link counts from the folder that holds it: /a/b pointing to c leads to /a/c.
    path = to.is_absolute() ? to : path.parent_path() / to;
  }
  return path;
}

std::string tempPrefix(const fs::path& target) { return "." + target.filename().string() + ".tmp-"; }

// A temp file this old was left by a writer that died: another writer's temp file, still being written or
// about to be renamed, is younger, and removing it would make that save fail.
constexpr auto kLeftoverAge = std::chrono::minutes(10);

void removeLeftoverTemps(const fs::path& target) {
  const std::string prefix = tempPrefix(target);
  const auto now = fs::file_time_type::clock::now();
  std::error_code ec;
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  std::vector<fs::path> leftovers;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    bool digits = true;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) digits = digits && name[i] >= '0' && name[i] <= '9';
    if (!digits) continue;
    std::error_code timeError;
    const auto written = fs::last_write_time(it->path(), timeError);
    if (!timeError && now - written >= kLeftoverAge) leftovers.push_back(it->path());
  }
  for (const auto& path : leftovers) fs::remove(path, ec);
}

}  // namespace

std::optional<std::string> readRegularFile(const fs::path& path, std::uintmax_t maxBytes, std::error_code* why) {
  std::error_code ignored;
  std::error_code& error = why ? *why : ignored;
  error.clear();
  const fs::file_status status = fs::status(path, error);
  if (error || !fs::exists(status)) {
    error = std::make_error_code(std::errc::no_such_file_or_directory);
    return std::nullopt;
  }
  // Checked before opening, since opening a FIFO with no writer would block.
  if (!fs::is_regular_file(status)) {
    error = std::make_error_code(std::errc::not_supported);
    return std::nullopt;
  }
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) return std::nullopt;
  if (size > maxBytes) {
    error = std::make_error_code(std::errc::file_too_large);
    return std::nullopt;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = std::make_error_code(std::errc::io_error);
    return std::nullopt;
  }
  // Read at most one byte past the limit: a file that grew since its size was taken is still refused.
  std::string text(static_cast<std::size_t>(size) + 1, '\0');
  std::size_t got = 0;
  while (file && got < text.size()) {
    file.read(text.data() + got, static_cast<std::streamsize>(text.size() - got));
    got += static_cast<std::size_t>(file.gcount());
    // A full buffer means the file grew, so it doubles up to maxBytes + 1. With a limit of 100 and
    // a size of 10 it goes 11, 22, 44, 88, 101; filling 101 ends the loop and the file is refused.
    if (got == text.size() && got <= maxBytes) text.resize(std::min<std::uintmax_t>(maxBytes + 1, text.size() * 2));
  }
  if (file.bad()) {
    error = std::make_error_code(std::errc::io_error);
    return std::nullopt;
  }
  if (got > maxBytes) {
    error = std::make_error_code(std::errc::file_too_large);
    return std::nullopt;
  }
  text.resize(got);
  return text;
}

fs::path atomicTempPath(const fs::path& target, std::uint64_t number) {
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  return folder / fs::path(tempPrefix(target) + std::to_string(number));
}

std::error_code writeFileAtomically(const fs::path& target, std::string_view bytes,
                                    const std::function<void()>& beforeReplace, bool executable) {
  const fs::path file = followLinks(target);
  const std::error_code error = replaceFileContents(file, bytes, beforeReplace, executable);
  if (!error) removeLeftoverTemps(file);
  return error;
}

}  // namespace meterly::platform
