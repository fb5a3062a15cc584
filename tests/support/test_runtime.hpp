#pragma once
// A runtime over a test's own seams. `setClient` makes a fresh one with that HTTPS client: its Claude
// back-off, ledgers and activity tracker start empty, so no test sees another's state.
#include <memory>

#include "net/http.hpp"
#include "runtime/runtime.hpp"

namespace meterly::test {

class TestRuntime {
 public:
  TestRuntime(std::shared_ptr<platform::System> system, std::shared_ptr<const platform::Clock> clock)
      : system_(std::move(system)), clock_(std::move(clock)) {}

  void setClient(std::shared_ptr<HttpClient> client) {
    client_ = std::move(client);
    runtime_ = std::make_shared<Runtime>(system_, clock_, client_);
  }
  HttpClient& client() const { return *client_; }
  Runtime& operator*() const { return *runtime_; }
  Runtime* operator->() const { return runtime_.get(); }
  const std::shared_ptr<Runtime>& shared() const { return runtime_; }

 private:
  std::shared_ptr<platform::System> system_;
  std::shared_ptr<const platform::Clock> clock_;
  std::shared_ptr<HttpClient> client_;
  std::shared_ptr<Runtime> runtime_;
};

}  // namespace meterly::test
