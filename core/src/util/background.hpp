#pragma once
// Work on a thread of its own that nobody joins: the caller waits on the returned future as long as it
// likes and may stop waiting. Whatever the work uses must be owned by the work itself (captured by value or
// by shared pointer), since the caller and its locals may be gone when it ends.
#include <future>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

namespace meterly {

template <class Work>
std::future<std::invoke_result_t<Work>> runDetached(Work work) {
  using Result = std::invoke_result_t<Work>;
  auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
  std::future<Result> result = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  return result;
}

}  // namespace meterly
