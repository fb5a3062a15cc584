#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace meterly::platform {

// Replaces `target` with `bytes` so that a crash or a full disk at any moment leaves either the old file
// whole or the new one: the bytes go to a temp file in the same folder, are flushed to the disk, and the
// temp file replaces the target. On failure the temp file is removed and the target is untouched. When
// `target` is a symbolic link, the file it leads to is replaced and the link stays. Temp files that an
// earlier save left behind (a process killed half way: one over ten minutes old) are removed after a
// successful save; a younger one may be another writer's, still on its way.
// `beforeReplace`, when set, runs after the temp file is complete and before the replace (a test seam).
// `executable` gives the new file mode 0755 before it takes the target's name (a program; Linux only).
std::error_code writeFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                                    const std::function<void()>& beforeReplace = {}, bool executable = false);

// The whole of a small regular file (a link is followed): nothing when the path is missing, is no regular
// file (a folder, a FIFO that would block for ever, a device such as /dev/zero), is larger than `maxBytes`,
// or cannot be read. `why`, when given, says which: no_such_file_or_directory, not_supported (not a
// regular file), file_too_large, or the read error.
std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::uintmax_t maxBytes,
                                           std::error_code* why = nullptr);

// The temp file name writeFileAtomically uses beside `target`, for a given number.
std::filesystem::path atomicTempPath(const std::filesystem::path& target, std::uint64_t number);

// The back end's half of writeFileAtomically: write the temp file and replace `target` (no link there).
std::error_code replaceFileContents(const std::filesystem::path& target, std::string_view bytes,
                                    const std::function<void()>& beforeReplace, bool executable);

// Adds `bytes` to the end of a regular file of this user's, made (readable by this user only, on Linux) when
// it is missing. Nothing is written where the path is a link, a FIFO, a device or a folder, and the call
// never blocks on one; the size of the file after the write, or the error.
std::error_code appendToFile(const std::filesystem::path& path, std::string_view bytes, std::uint64_t* sizeAfter = nullptr);

// The operating system's text for an error (UTF-8), as shown to the user.
std::string errorText(const std::error_code& error);

}  // namespace meterly::platform

namespace meterly::platform {

// A file opened for reading while other programs may write, rename or delete it.
class SharedFileReader {
 public:
  SharedFileReader() = default;
  ~SharedFileReader();
  SharedFileReader(const SharedFileReader&) = delete;
  SharedFileReader& operator=(const SharedFileReader&) = delete;

  bool open(const std::filesystem::path& path);
  bool seek(std::uint64_t offset);
  // Bytes read (0 at the end), or -1 on an error.
  long long read(char* buffer, std::size_t size);
  void close();

 private:
  // The descriptor (POSIX) or handle (Windows) of the open file; -1 when none is open.
  std::intptr_t handle_ = -1;
};

// Size and last modification time of a file, read without following a link (nothing when unreadable).
struct FileInfo {
  std::uint64_t size = 0;
  std::int64_t mtimeSeconds = 0;  // since the Unix epoch
  std::int32_t mtimeNanos = 0;    // within that second
  // The file's identity on its file system (Linux: the inode), or 0 where the listing does not tell it
  // (Windows, where it would take opening every file).
  std::uint64_t fileId = 0;
  bool isRegular = false;
  bool isDirectory = false;
  bool isLink = false;
};
std::optional<FileInfo> fileInfo(const std::filesystem::path& path);

// What a folder entry is, as the system's own listing tells it. A link is any symbolic link, and on Windows
// any reparse point (a junction too): the standard library there reports those as plain folders.
enum class EntryType { Regular, Directory, Link, Other };

// Calls `visit` for each entry of `folder` ("." and ".." left out), in the order the system lists them.
// An entry whose type cannot be read is skipped and the listing goes on. False when the folder cannot be
// opened or the listing itself fails part way (the entries seen until then were visited).
bool listFolder(const std::filesystem::path& folder,
                const std::function<void(const std::filesystem::path& path, EntryType type)>& visit);

}  // namespace meterly::platform
