/*
 * Does the file work with POSIX calls: whole-file replacement, appending, shared reading, file
 * facts and folder listing. A replacement writes and flushes a temp file beside the target, then
 * renames it over the target, while an append writes straight to the file; both send their bytes
 * through writeAll. Failures are taken from errno, so each is saved before a cleanup call can
 * overwrite it. File facts and listings describe a symbolic link itself, not what it leads to.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <random>

#include "platform/files.hpp"

namespace meterly::platform {
namespace {

std::error_code lastError() { return {errno, std::system_category()}; }

// One write may take only part of the bytes: if 4096 of 10000 go out, the view shrinks to the
// remaining 5904 and the loop goes on. EINTR means nothing was written, so the same bytes are
// tried again.
std::error_code writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return lastError();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

// rename replaces a symbolic link itself, so writeFileAtomically resolves links before calling
// this.
std::error_code replaceFileContents(const std::filesystem::path& target, std::string_view bytes,
                                    const std::function<void()>& beforeReplace, bool executable) {
  const auto folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  std::filesystem::path temp;
  int fd = -1;
  std::random_device rd;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = atomicTempPath(target, rd());
    // O_EXCL makes a name already taken fail with EEXIST, so another writer's temp file is never
    // opened; a new random number is then tried, up to 16 names in all.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return lastError();
  }
  if (fd < 0) return std::make_error_code(std::errc::file_exists);

  std::error_code error = writeAll(fd, bytes);
  // Unlike the mode given to open, fchmod's is not reduced by the umask.
  if (!error && executable && ::fchmod(fd, 0755) != 0) error = lastError();
  // Flushed before the rename, or a crash could leave the target's name on incomplete contents.
  if (!error && ::fsync(fd) != 0) error = lastError();
  if (::close(fd) != 0 && !error) error = lastError();
  if (error) {
    ::unlink(temp.c_str());
    return error;
  }
  if (beforeReplace) beforeReplace();
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    error = lastError();
    ::unlink(temp.c_str());
    return error;
  }
  // Make the rename itself durable; a failure here leaves a complete file either way.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::error_code appendToFile(const std::filesystem::path& path, std::string_view bytes, std::uint64_t* sizeAfter) {
  // O_NONBLOCK: a FIFO put where the file should be opens at once instead of waiting for a reader.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return lastError();
  struct stat st {};
  std::error_code error;
  if (::fstat(fd, &st) != 0) {
    error = lastError();
  } else if (!S_ISREG(st.st_mode)) {
    // O_NOFOLLOW has already made a link fail at open; this refuses what did open, such as a FIFO
    // that has a reader.
    error = std::make_error_code(std::errc::not_supported);
  } else {
    error = writeAll(fd, bytes);
    // sizeAfter keeps its old value when the write or this second fstat fails.
    if (!error && sizeAfter && ::fstat(fd, &st) == 0) *sizeAfter = static_cast<std::uint64_t>(st.st_size);
  }
  ::close(fd);
  return error;
}

std::string errorText(const std::error_code& error) { return error.message(); }

}  // namespace meterly::platform

#include <sys/stat.h>

namespace meterly::platform {

SharedFileReader::~SharedFileReader() { close(); }

bool SharedFileReader::open(const std::filesystem::path& path) {
  close();
  handle_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  return handle_ >= 0;
}

bool SharedFileReader::seek(std::uint64_t offset) {
  return handle_ >= 0 && ::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

// May return fewer bytes than asked before the end; only 0 marks the end.
long long SharedFileReader::read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(handle_), buffer, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

void SharedFileReader::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  // Resetting to -1 lets open and the destructor call close again harmlessly.
  handle_ = -1;
}

std::optional<FileInfo> fileInfo(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  FileInfo info;
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.mtimeSeconds = st.st_mtim.tv_sec;
  info.mtimeNanos = static_cast<std::int32_t>(st.st_mtim.tv_nsec);
  info.fileId = static_cast<std::uint64_t>(st.st_ino);
  info.isRegular = S_ISREG(st.st_mode);
  info.isDirectory = S_ISDIR(st.st_mode);
  info.isLink = S_ISLNK(st.st_mode);
  return info;
}

bool listFolder(const std::filesystem::path& folder,
                const std::function<void(const std::filesystem::path& path, EntryType type)>& visit) {
  // Closed however the listing ends, a visit that throws included.
  const std::unique_ptr<DIR, int (*)(DIR*)> open(::opendir(folder.c_str()), ::closedir);
  DIR* dir = open.get();
  if (!dir) return false;
  for (;;) {
    // readdir returns null both at the end and on failure; only errno, cleared before each call,
    // tells them apart for the final return.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::filesystem::path path = folder / entry->d_name;
    EntryType type = EntryType::Other;
    unsigned char kind = entry->d_type;
    if (kind == DT_UNKNOWN) {
      // Some file systems leave the type out of the listing.
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) continue;
      // DT_FIFO here stands for every remaining kind, since it leaves type as Other below.
      kind = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
    }
    if (kind == DT_REG) type = EntryType::Regular;
    else if (kind == DT_DIR) type = EntryType::Directory;
    else if (kind == DT_LNK) type = EntryType::Link;
    visit(path, type);
  }
  return errno == 0;
}

}  // namespace meterly::platform
