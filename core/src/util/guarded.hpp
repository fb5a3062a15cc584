#pragma once
// A value reachable only through its lock: `lock()` gives a handle that holds the lock while it lives,
// `copy()` and `set()` take it for one step. Nothing outside can touch the value unlocked.
#include <mutex>
#include <utility>

namespace meterly {

template <class T>
class Guarded {
 public:
  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  template <class V>
  class Locked {
   public:
    Locked(std::mutex& mutex, V& value) : lock_(mutex), value_(value) {}
    V& operator*() const { return value_; }
    V* operator->() const { return &value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    V& value_;
  };

  Locked<T> lock() { return {mutex_, value_}; }
  Locked<const T> lock() const { return {mutex_, value_}; }
  T copy() const {
    std::lock_guard guard(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard guard(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  T value_;
};

}  // namespace meterly
