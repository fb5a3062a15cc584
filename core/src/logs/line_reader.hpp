#pragma once
// Reading a log file line by line through one buffer that lives as long as its reader.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/files.hpp"

namespace meterly {

// Reads an open file from where it stands to its end. Each complete line (its line feed included) is handed
// to the sink as a view into the buffer, never copied; before the next read only the unfinished line is
// moved to the front. A line that does not fit grows the buffer up to the limit; a longer one is passed
// over to its line feed without being held. One reader serves file after file of one thread.
//
// The sink has `void line(std::string_view)` for a complete line, `void passedOver(std::uint64_t bytes)` for
// a line beyond the limit (line feed included) and `void bytesRead(std::size_t)` after every read call.
class LineReader {
 public:
  static constexpr std::size_t kBufferBytes = 256 * 1024;
  static constexpr std::size_t kDefaultMaxLineBytes = 16u * 1024 * 1024;

  void setMaxLineBytes(std::size_t bytes) { maxLine_ = bytes; }

  enum class Stop { End, Error };

  template <class Sink>
  Stop read(platform::SharedFileReader& file, Sink& sink) {
    if (buffer_.size() < kBufferBytes) buffer_.resize(kBufferBytes, 0);
    const std::size_t maxLine = std::max(maxLine_, kBufferBytes);
    start_ = filled_ = 0;
    skipping_ = false;
    std::uint64_t skipped = 0;  // the bytes of a line beyond the limit dropped so far
    for (;;) {
      if (filled_ == buffer_.size()) {
        if (start_ > 0) {
          std::memmove(buffer_.data(), buffer_.data() + start_, filled_ - start_);
          filled_ -= start_;
          start_ = 0;
        } else if (buffer_.size() < maxLine) {
          buffer_.resize(std::min(buffer_.size() * 2, maxLine), filled_);  // a line longer than the buffer
        } else {
          skipping_ = true;
          skipped += filled_;
          filled_ = 0;
        }
      }
      const long long n = file.read(buffer_.data() + filled_, buffer_.size() - filled_);
      if (n < 0) return Stop::Error;
      if (n == 0) return Stop::End;
      sink.bytesRead(static_cast<std::size_t>(n));
      std::size_t from = filled_;
      filled_ += static_cast<std::size_t>(n);
      const char* base = buffer_.data();
      for (;;) {
        const void* nl = std::memchr(base + from, '\n', filled_ - from);
        if (!nl) break;
        const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(nl) - base) + 1;
        if (skipping_) {
          sink.passedOver(skipped + (end - start_));
          skipping_ = false;
          skipped = 0;
        } else {
          sink.line(std::string_view(base + start_, end - start_));
        }
        start_ = from = end;
      }
      if (start_ == filled_) start_ = filled_ = 0;
    }
  }

  // After a read that reached the end: the last line when it has no line feed (empty when there is none),
  // or nothing when that line is beyond the limit. Valid until the next read.
  std::optional<std::string_view> unfinishedLine() const {
    if (skipping_) return std::nullopt;
    return std::string_view(buffer_.data() + start_, filled_ - start_);
  }

  // A buffer grown for a long line goes back to its usual size; `all` gives the whole buffer back.
  void release(bool all = false) {
    if (all || buffer_.size() > kBufferBytes) {
      buffer_.free();
      start_ = filled_ = 0;
      skipping_ = false;
    }
  }

 private:
  // Bytes the reads fill; never zeroed first, since only what a read filled is ever looked at.
  class Buffer {
   public:
    std::size_t size() const { return size_; }
    char* data() { return data_.get(); }
    const char* data() const { return data_.get(); }
    // A new size keeps the first `keep` bytes.
    void resize(std::size_t size, std::size_t keep) {
      std::unique_ptr<char[]> grown(new char[size]);
      if (keep > 0) std::memcpy(grown.get(), data_.get(), std::min(keep, size));
      data_ = std::move(grown);
      size_ = size;
    }
    void free() {
      data_.reset();
      size_ = 0;
    }

   private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
  };
  Buffer buffer_;
  std::size_t start_ = 0;   // the first byte of the unfinished line
  std::size_t filled_ = 0;  // the bytes held
  bool skipping_ = false;   // inside a line beyond the limit
  std::size_t maxLine_ = kDefaultMaxLineBytes;
};

}  // namespace meterly
