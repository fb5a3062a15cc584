#include "host/gtk/frame_channel.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace meterly::shell {

void FrameReader::feed(const char* data, std::size_t size) {
  if (broken_) return;
  if (offset_ > 0 && offset_ == buffer_.size()) {
    buffer_.clear();
    offset_ = 0;
  } else if (offset_ > (1u << 20) && offset_ * 2 > buffer_.size()) {
    buffer_.erase(0, offset_);  // what was read goes once it is most of the buffer
    offset_ = 0;
  }
  buffer_.append(data, size);
}

std::optional<std::string> FrameReader::next() {
  if (broken_ || buffer_.size() - offset_ < 4) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data() + offset_);
  const std::uint32_t length = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                               static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
  if (length > kMaxFrame) {
    broken_ = true;
    buffer_.clear();
    offset_ = 0;
    return std::nullopt;
  }
  if (buffer_.size() - offset_ - 4 < length) return std::nullopt;
  std::string message = buffer_.substr(offset_ + 4, length);
  offset_ += 4 + length;
  return message;
}

std::string frame(std::string_view message) {
  const auto n = static_cast<std::uint32_t>(message.size());
  std::string out;
  out.reserve(4 + message.size());
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((n >> shift) & 0xff));
  out.append(message);
  return out;
}

FrameChannel::FrameChannel(int fd, OnMessage onMessage, OnClosed onClosed)
    : fd_(fd), onMessage_(std::move(onMessage)), onClosed_(std::move(onClosed)) {
  const int flags = fcntl(fd_, F_GETFL);
  if (flags >= 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  fcntl(fd_, F_SETFD, FD_CLOEXEC);
  readWatch_ = g_unix_fd_add(fd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), readable, this);
}

FrameChannel::~FrameChannel() {
  if (destroyed_) *destroyed_ = true;
  if (readWatch_) g_source_remove(readWatch_);
  if (writeWatch_) g_source_remove(writeWatch_);
  if (fd_ >= 0) ::close(fd_);
}

bool FrameChannel::send(std::string_view message) {
  if (!open()) return false;
  if (message.size() > FrameReader::kMaxFrame) return false;  // the other end would take it for a broken stream
  if (outOffset_ == out_.size()) {
    out_.clear();
    outOffset_ = 0;
  } else if (outOffset_ > (1u << 20)) {
    out_.erase(0, outOffset_);  // what went out already is not kept while the rest waits
    outOffset_ = 0;
  }
  out_ += frame(message);
  if (!writeWatch_) flush();
  return true;
}

// Writes what the socket takes now; the rest waits for it to be writable. A failed write (the other end is
// gone) drops what is waiting: the read side sees the end and says so.
void FrameChannel::flush() {
  while (outOffset_ < out_.size()) {
    const ssize_t n = ::send(fd_, out_.data() + outOffset_, out_.size() - outOffset_, MSG_NOSIGNAL);
    if (n > 0) {
      outOffset_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!writeWatch_) writeWatch_ = g_unix_fd_add(fd_, G_IO_OUT, writable, this);
      return;
    }
    out_.clear();
    outOffset_ = 0;
    break;
  }
  out_.clear();
  outOffset_ = 0;
  if (writeWatch_) {
    g_source_remove(writeWatch_);
    writeWatch_ = 0;
  }
}

gboolean FrameChannel::writable(gint, GIOCondition, gpointer data) {
  auto* self = static_cast<FrameChannel*>(data);
  const guint watch = self->writeWatch_;
  self->flush();
  // flush removed the watch when everything went out; while it is still the same, it keeps running.
  return self->writeWatch_ == watch && watch != 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

gboolean FrameChannel::readable(gint, GIOCondition, gpointer data) {
  auto* self = static_cast<FrameChannel*>(data);
  bool ended = false;
  char chunk[65536];
  // At most a megabyte a turn, so a flood from the other end never keeps the loop from its other work; the
  // watch fires again while bytes are waiting.
  for (int turn = 0; turn < 16; ++turn) {
    const ssize_t n = ::recv(self->fd_, chunk, sizeof chunk, 0);
    if (n > 0) {
      self->reader_.feed(chunk, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    ended = true;  // the end of the stream, or an error on it
    break;
  }
  bool destroyed = false;
  self->destroyed_ = &destroyed;
  while (auto message = self->reader_.next()) {
    // A copy runs: the one it was made from goes with the channel, should the message end it.
    const OnMessage onMessage = self->onMessage_;
    onMessage(std::move(*message));
    if (destroyed) return G_SOURCE_REMOVE;
    if (self->closed_) break;
  }
  self->destroyed_ = nullptr;
  if (ended || self->reader_.broken()) {
    self->readWatch_ = 0;  // this source ends with the return below
    self->close();
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void FrameChannel::close() {
  if (closed_) return;
  closed_ = true;
  if (readWatch_) {
    g_source_remove(readWatch_);
    readWatch_ = 0;
  }
  if (writeWatch_) {
    g_source_remove(writeWatch_);
    writeWatch_ = 0;
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  // Last, and moved out first: it may destroy the channel.
  if (OnClosed onClosed = std::move(onClosed_)) onClosed();
}

}  // namespace meterly::shell
