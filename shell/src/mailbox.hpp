#pragma once
// A latest-value mailbox between a thread that produces values faster than the UI thread may take them (the
// widget's frames, the tray's busy frames, the snapshot list) and the UI thread. A newer value replaces the
// one not yet taken, and only the first value after a take asks for a delivery, so a stalled UI thread holds
// at most one delivery of each mailbox in its queue, whatever the producers do meanwhile.
#include <mutex>
#include <optional>
#include <utility>

namespace meterly::shell {

template <class T>
class Mailbox {
 public:
  // Changes the waiting value (a default one when none waits) with `change(T&)`. True when the caller must
  // post a delivery: none is pending yet.
  template <class Change>
  bool update(Change&& change) {
    std::lock_guard lock(mutex_);
    if (!value_) value_.emplace();
    change(*value_);
    return !std::exchange(pending_, true);
  }
  // The waiting value, if any; the next update asks for a delivery again.
  std::optional<T> take() {
    std::lock_guard lock(mutex_);
    pending_ = false;
    return std::exchange(value_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::optional<T> value_;
  bool pending_ = false;
};

}  // namespace meterly::shell
