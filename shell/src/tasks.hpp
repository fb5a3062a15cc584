#pragma once
// The shell's background tasks: each runs on its own thread with a stop token. The runner owns them; its
// destruction asks every task to stop and waits for them, so a task never outlives the state it uses.
#include <chrono>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <thread>

namespace meterly::shell {

// Sleeps for the duration unless the stop is requested first; false when stopped.
using SleepFn = std::function<bool(std::chrono::milliseconds, std::stop_token)>;
SleepFn realSleep();

// A bell a loop sleeps by: a ring ends its current sleep (or the next one, when none is running) early. The
// sleep itself is the injected one, so tests keep their own clock.
class WakeSignal {
 public:
  enum class Woken { Time, Rung, Stopped };
  void ring();
  Woken sleep(const SleepFn& sleep, std::chrono::milliseconds duration, std::stop_token stop);

 private:
  std::mutex mutex_;
  bool rung_ = false;
  std::stop_source* current_ = nullptr;
};

// Runs one pass of a loop and keeps whatever it throws from ending the loop: the pass is lost, and the loop
// goes on at its next cycle. True when the pass completed.
template <class Pass>
bool runOnePass(Pass&& pass) noexcept {
  try {
    pass();
    return true;
  } catch (...) {
    return false;
  }
}

class TaskRunner {
 public:
  TaskRunner() = default;
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;
  ~TaskRunner();

  // Starts the task; false, and nothing happens, once stopAll has been called. What the task throws ends the
  // task and nothing else: a loop catches per pass (runOnePass) to go on.
  bool spawn(std::function<void(std::stop_token)> task);
  // Asks every task to stop and waits for them.
  void stopAll();

 private:
  struct Slot {
    std::jthread thread;
    bool done = false;
  };
  void reapLocked();

  std::mutex mutex_;
  std::list<Slot> tasks_;
  bool stopped_ = false;
};

}  // namespace meterly::shell
