#pragma once
// The line between the tray's process and the popover's: whole messages over a local stream socket, each
// a 4-byte length (little-endian) and that many bytes, read and written on a GLib main loop without ever
// blocking it. Both ends write as much as they like: what the socket does not take at once waits in order
// until it does, so two ends sending large messages at the same time never wait on each other.
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace meterly::shell {

// Cuts a byte stream into messages. A length above `kMaxFrame` breaks the stream: nothing that follows can be
// trusted to start where a message starts.
class FrameReader {
 public:
  static constexpr std::size_t kMaxFrame = 64u << 20;

  void feed(const char* data, std::size_t size);
  // The next whole message, in order; none while its bytes are still coming (or the stream is broken).
  std::optional<std::string> next();
  bool broken() const { return broken_; }

 private:
  std::string buffer_;
  std::size_t offset_ = 0;  // where the unread bytes start
  bool broken_ = false;
};

// The length prefix and the bytes of one message.
std::string frame(std::string_view message);

class FrameChannel {
 public:
  using OnMessage = std::function<void(std::string message)>;
  // The other end went away (or broke the stream); called once, after which nothing is read or written.
  using OnClosed = std::function<void()>;

  // Takes `fd` (a connected stream socket) and closes it when destroyed. Its watches run on the thread's
  // default main context.
  FrameChannel(int fd, OnMessage onMessage, OnClosed onClosed);
  ~FrameChannel();
  FrameChannel(const FrameChannel&) = delete;
  FrameChannel& operator=(const FrameChannel&) = delete;

  // False when the message was not taken: the channel is closed, or the message is over the limit.
  bool send(std::string_view message);
  bool open() const { return fd_ >= 0 && !closed_; }
  // Bytes written by `send` that the socket has not taken yet.
  std::size_t pending() const { return out_.size() - outOffset_; }

 private:
  static gboolean readable(gint fd, GIOCondition condition, gpointer data);
  static gboolean writable(gint fd, GIOCondition condition, gpointer data);
  void flush();
  void close();

  int fd_ = -1;
  OnMessage onMessage_;
  OnClosed onClosed_;
  FrameReader reader_;
  std::string out_;
  std::size_t outOffset_ = 0;
  guint readWatch_ = 0;
  guint writeWatch_ = 0;
  bool closed_ = false;
  bool* destroyed_ = nullptr;  // set while a callback runs, so one that destroys the channel is seen
};

}  // namespace meterly::shell
