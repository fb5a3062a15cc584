#include "tasks.hpp"

#include <condition_variable>
#include <utility>

namespace meterly::shell {

SleepFn realSleep() {
  return [](std::chrono::milliseconds duration, std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    return !cv.wait_for(lock, stop, duration, [] { return false; }) && !stop.stop_requested();
  };
}

void WakeSignal::ring() {
  std::lock_guard lock(mutex_);
  rung_ = true;
  if (current_) current_->request_stop();
}

WakeSignal::Woken WakeSignal::sleep(const SleepFn& sleep, std::chrono::milliseconds duration, std::stop_token stop) {
  std::stop_source inner;
  {
    std::lock_guard lock(mutex_);
    if (rung_) {
      rung_ = false;
      return stop.stop_requested() ? Woken::Stopped : Woken::Rung;
    }
    current_ = &inner;
  }
  {
    std::stop_callback forward(stop, [&inner] { inner.request_stop(); });
    sleep(duration, inner.get_token());
  }
  bool rung = false;
  {
    std::lock_guard lock(mutex_);
    current_ = nullptr;
    rung = std::exchange(rung_, false);
  }
  if (stop.stop_requested()) return Woken::Stopped;
  return rung ? Woken::Rung : Woken::Time;
}

TaskRunner::~TaskRunner() { stopAll(); }

void TaskRunner::reapLocked() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->done) {
      it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

bool TaskRunner::spawn(std::function<void(std::stop_token)> task) {
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  reapLocked();
  Slot& slot = tasks_.emplace_back();
  // The thread marks its slot done under the lock; the slot stays in the list until a later spawn or
  // stopAll joins it, so the reference stays valid while the thread runs.
  // A thread that cannot start leaves no slot behind (the error goes to the caller).
  struct DropUnstarted {
    std::list<Slot>& tasks;
    bool started = false;
    ~DropUnstarted() {
      if (!started) tasks.pop_back();
    }
  } drop{tasks_};
  slot.thread = std::jthread([this, &slot, task = std::move(task)](std::stop_token stop) {
    try {
      task(stop);
    } catch (...) {
      // A task that fails ends; the next trigger tries again.
    }
    std::lock_guard done(mutex_);
    slot.done = true;
  });
  drop.started = true;
  return true;
}

void TaskRunner::stopAll() {
  std::list<Slot> running;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    running.splice(running.end(), tasks_);
  }
  for (auto& slot : running) slot.thread.request_stop();
  for (auto& slot : running) {
    if (slot.thread.joinable()) slot.thread.join();
  }
}

}  // namespace meterly::shell
