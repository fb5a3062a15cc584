#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "util/background.hpp"

namespace meterly {
namespace {

using namespace std::chrono_literals;

// Counts the threads that end, seen from the end of each: a thread-specific value's destructor runs when its
// thread ends, after the thread's body and after the set has let it go. (Not a thread_local object: with
// this MinGW runtime its destructor may run on storage already freed.)
struct Ends {
  std::atomic<int> begun{0};
  std::atomic<int> done{0};
  std::chrono::milliseconds slow{0};  // how long each end takes
  const std::weak_ptr<int>* watched = nullptr;
  std::atomic<bool> watchedAliveAtEnd{false};
};

void onThreadEnd(void* value) {
  auto* ends = static_cast<Ends*>(value);
  ends->begun.fetch_add(1);
  if (ends->watched && !ends->watched->expired()) ends->watchedAliveAtEnd = true;
  std::this_thread::sleep_for(ends->slow);
  ends->done.fetch_add(1);
}

void watchEnd(Ends& ends) {
  static const pthread_key_t key = [] {
    pthread_key_t made;
    if (pthread_key_create(&made, onThreadEnd) != 0) std::abort();
    return made;
  }();
  pthread_setspecific(key, &ends);
}

bool waitUntil(const std::function<bool()>& condition) {
  for (int i = 0; i < 10000 && !condition(); ++i) std::this_thread::sleep_for(1ms);
  return condition();
}

TEST(Background, SettleReturnsOnlyWhenTheThreadsThatFinishedHaveEnded) {
  Ends ends;
  ends.slow = 60ms;
  BackgroundThreads threads;
  for (int i = 0; i < 4; ++i) threads.start([&ends] { watchEnd(ends); });
  ASSERT_TRUE(waitUntil([&] { return ends.begun == 4; }));  // all four are ending, slowly
  threads.settle();
  EXPECT_EQ(ends.done.load(), 4) << "a thread was still ending when settle() returned";
}

TEST(Background, AfterSettleAThreadThatFinishesDoesNotEndUntilReleased) {
  Ends ends;
  std::promise<void> go;
  const std::shared_future<void> goSignal = go.get_future().share();
  std::atomic<int> worked{0};
  {
    BackgroundThreads threads;
    for (int i = 0; i < 3; ++i) {
      threads.start([&ends, &worked, goSignal] {
        watchEnd(ends);
        goSignal.wait();
        worked.fetch_add(1);
      });
    }
    threads.settle();  // the work is still running: settle() does not wait for it
    go.set_value();
    ASSERT_TRUE(waitUntil([&] { return worked == 3; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ends.begun.load(), 0) << "a thread ended on its own after settle()";
  }
  EXPECT_EQ(ends.done.load(), 3) << "destroying the set lets its threads end and waits for them";
}

TEST(Background, TheBodyAndWhatItHoldsAreReleasedBeforeTheThreadEnds) {
  Ends ends;
  auto held = std::make_shared<int>(7);
  const std::weak_ptr<int> watch = held;
  ends.watched = &watch;
  {
    BackgroundThreads threads;
    threads.start([&ends, held = std::move(held)] { watchEnd(ends); });
  }
  EXPECT_EQ(ends.done.load(), 1);
  EXPECT_FALSE(ends.watchedAliveAtEnd) << "the body still held its captures when the thread ended";
}

TEST(Background, RunDetachedHandsBackTheResultAndTheError) {
  EXPECT_EQ(runDetached([] { return 41 + 1; }).get(), 42);
  auto failed = runDetached([]() -> int { throw std::runtime_error("no"); });
  EXPECT_THROW(failed.get(), std::runtime_error);
}

}  // namespace
}  // namespace meterly
