#pragma once
// Work on a thread of its own that the caller does not join: the caller waits on the returned future as long
// as it likes and may stop waiting. Whatever the work uses must be owned by the work itself (captured by value
// or by shared pointer), since the caller and its locals may be gone when it ends.
//
// The threads are accounted for all the same, so that none of them is half-way through ending when the
// process ends. Under Wine that moment is fatal: ending the process signals every thread the server still
// counts, including one that has already begun to end, and the signal handler cannot run on such a thread
// (its TEB pointer is gone), so the whole process dies with SIGSEGV after main has returned. A thread that
// finishes right before the process ends is no rare case here: a worker hands its result to main, which
// prints it and returns at once. So when the process ends (an exit handler, once main returns), the threads
// that have finished their work are waited for until they are gone, and a thread that finishes after that
// waits, blocked, to be ended with the process instead of ending on its own.
#include <condition_variable>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

namespace meterly {

// A set of background threads. The process has one (process()); tests make their own.
class BackgroundThreads {
 public:
  BackgroundThreads() = default;
  BackgroundThreads(const BackgroundThreads&) = delete;
  BackgroundThreads& operator=(const BackgroundThreads&) = delete;
  // Waits for every thread's work and for every thread to end, a settled set's included. The process's set
  // is never destroyed.
  ~BackgroundThreads();

  // Runs `body` (which must not throw) on a new thread; throws std::system_error when no thread can start.
  // The body is destroyed, and what it holds released, before its thread ends.
  void start(std::function<void()> body);

  // For the end of the process: returns once every thread that has finished its work has ended; from then
  // on a thread that finishes its work blocks until the process ends around it. Work still running is not
  // waited for.
  void settle();

  // The process's threads, settled by an exit handler when the process ends (main returns or exit is called).
  static BackgroundThreads& process();

 private:
  void retire(std::list<std::thread>::iterator self);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::list<std::thread> working_;  // threads whose work has not finished, or that wait after settle()
  // The last thread to finish its work. Each finishing thread takes its place and joins the one before it,
  // so joining this one alone waits for every thread that has finished.
  std::thread lastFinished_;
  bool settled_ = false;
  bool releasing_ = false;  // the set is being destroyed: nothing waits for the process to end any more
};

template <class Work>
std::future<std::invoke_result_t<Work>> runDetached(Work work) {
  using Result = std::invoke_result_t<Work>;
  auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
  std::future<Result> result = task->get_future();
  BackgroundThreads::process().start([task] { (*task)(); });
  return result;
}

}  // namespace meterly
