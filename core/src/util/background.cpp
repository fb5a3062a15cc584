#include "util/background.hpp"

#include <cstdlib>

namespace meterly {

BackgroundThreads::~BackgroundThreads() {
  std::unique_lock lock(mutex_);
  releasing_ = true;
  changed_.notify_all();
  changed_.wait(lock, [this] { return working_.empty(); });
  std::thread last = std::move(lastFinished_);
  lock.unlock();
  if (last.joinable()) last.join();
}

void BackgroundThreads::start(std::function<void()> body) {
  std::lock_guard lock(mutex_);
  // The thread finds its own entry through the iterator; it cannot look before the entry holds it, since
  // retiring takes the lock held here.
  working_.emplace_front();
  const auto self = working_.begin();
  try {
    *self = std::thread([this, self, body = std::move(body)]() mutable {
      body();
      body = nullptr;
      retire(self);
    });
  } catch (...) {
    working_.erase(self);
    throw;
  }
}

void BackgroundThreads::retire(std::list<std::thread>::iterator self) {
  std::unique_lock lock(mutex_);
  // Once settled, the process is ending: this thread stays blocked here and ends with it.
  changed_.wait(lock, [this] { return !settled_ || releasing_; });
  std::thread previous = std::exchange(lastFinished_, std::move(*self));
  working_.erase(self);
  if (working_.empty()) changed_.notify_all();
  lock.unlock();
  if (previous.joinable()) previous.join();
}

void BackgroundThreads::settle() {
  std::unique_lock lock(mutex_);
  settled_ = true;
  std::thread last = std::move(lastFinished_);
  lock.unlock();
  if (last.joinable()) last.join();
}

BackgroundThreads& BackgroundThreads::process() {
  // Never destroyed: its threads may still be working while the process ends.
  static BackgroundThreads* const threads = [] {
    auto* made = new BackgroundThreads();
    std::atexit([] { process().settle(); });
    return made;
  }();
  return *threads;
}

}  // namespace meterly
