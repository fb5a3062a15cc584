/*
 * Builds the shell's application state around collaborators that a test can steer, and offers
 * helpers to wait for and inspect what its threads did. A test sets up files, scripts and the
 * updater, calls start() to hand them over, and then drives the shell through its own functions.
 * Adapter calls and sleeps come in on the shell's threads, so the records they leave are kept
 * under a mutex and read back as copies. Scripts and the adapter gate can still be changed after
 * the start, whereas the adapter array and the updater are taken as they are at that moment.
 */
#pragma once
// A shell over stand-ins a test controls: scripted adapters, a clock the test moves, an instant sleep, a
// recording host, and a real settings file in a temp folder.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "app_state.hpp"
#include "updates.hpp"
#include "support/recording_host.hpp"
#include "support/fake_system.hpp"
#include "support/temp_dir.hpp"

namespace meterly::shell::test {

// A clock safe to read from the shell's threads while the test moves it.
class SharedClock final : public platform::Clock {
 public:
  UtcTime utcNow() const override {
    std::lock_guard lock(mutex_);
    return utc_;
  }
  std::chrono::steady_clock::time_point monotonicNow() const override {
    std::lock_guard lock(mutex_);
    return mono_;
  }
  // Sets the wall clock alone. The monotonic time stays put, as when a user changes the system
  // time, while advance() moves both by the same amount.
  void set(UtcTime utc) {
    std::lock_guard lock(mutex_);
    utc_ = utc;
  }
  void advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mutex_);
    utc_ += d;
    mono_ += d;
  }

 private:
  // Mutable because the const readers have to lock it too.
  mutable std::mutex mutex_;
  UtcTime utc_{};
  std::chrono::steady_clock::time_point mono_{};
};

// Start with the system and tray promotion, recorded; promotion can be made to fail.
class RecordingIntegration final : public OsIntegration {
 public:
  bool startsWithSystem() override { return false; }
  std::optional<std::string> setStartWithSystem(bool) override { return std::nullopt; }
  PromoteResult promoteTrayIcon(bool promote) override {
    std::lock_guard lock(mutex);
    // Recorded before the outcome is chosen, so refused attempts count as well and a test can see
    // the retries.
    promotions.push_back(promote);
    if (failPromotion) return {false, "falhou"};
    return {true, std::nullopt};
  }
  std::vector<bool> promotionsSoFar() {
    std::lock_guard lock(mutex);
    return promotions;
  }
  std::mutex mutex;
  std::vector<bool> promotions;
  bool failPromotion = false;
};

class ShellTest : public testing::Test {
 protected:
  using Script = std::function<Snapshot(const ProviderSpec&)>;

  ShellTest() {
    clock_.set(UtcTime(std::chrono::seconds(1781517600)));  // 2026-06-15 10:00 UTC
    system_.profile = tmp_.mkdir("home");
    system_.roamingAppData = tmp_.mkdir("roaming");
    runtime_ = std::make_shared<Runtime>(sharedSystem_, sharedClock_, makeHttpClient({}));
    for (std::size_t i = 0; i < 5; ++i) {
      // Each adapter keeps its own index, which ties it to the registry entry at the same
      // position. It counts the call first and then waits at the gate, so a test can hold the
      // adapters and still see that a call has begun.
      adapters_[i] = [this, i](const std::vector<Source>&, RefreshContext& context) {
        const ProviderSpec& spec = ProviderRegistry::all()[i];
        ++calls_;
        {
          std::unique_lock lock(mutex_);
          ++callsById_[std::string(spec.id)];
          gateCv_.wait(lock, [this] { return !holdAdapters_; });
        }
        Script script;
        {
          // Looked up after the gate, so a script set while the adapters are held still applies to
          // the waiting call. It is copied and run without the lock, which lets a script call
          // fixture functions that take the same mutex.
          std::lock_guard lock(mutex_);
          if (auto it = scripts_.find(std::string(spec.id)); it != scripts_.end()) script = it->second;
        }
        if (script) return script(spec);
        Snapshot s = newSnapshot(spec, context.clock);
        s.windows.push_back({"five_hour", "Sessão · 5h", 10, std::nullopt});
        return s;
      };
    }
  }

  // The application has to go first. The mutex, the gate and the sleep records are declared after
  // app_, so by default they would be destroyed before it, while its threads may still be using
  // them.
  ~ShellTest() override { app_.reset(); }

  // The sleep of the shell's loops: returns at once (after moving the clock) unless stopped.
  SleepFn instantSleep() {
    return [this](std::chrono::milliseconds d, std::stop_token stop) {
      {
        std::lock_guard lock(mutex_);
        // The requested time is recorded even if a stop has already been asked for. After that the
        // loop pauses for one real millisecond so that it doesn't spin; the fixture's clock is not
        // touched.
        sleeps_.push_back(d);
      }
      if (stop.stop_requested()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return !stop.stop_requested();
    };
  }

  // An empty sleep selects the instant one. Assign updates_ or change adapters_ before this call,
  // because the dependencies are filled in here and later assignments don't reach the running
  // application.
  AppState& start(Settings settings, SleepFn sleep = {}) {
    ShellDeps deps{runtime_, sleep ? std::move(sleep) : instantSleep(), {}, std::chrono::seconds(4), store_,
                   integration_};
    deps.dispatch.adapters = adapters_;
    deps.updates = updates_;
    app_ = std::make_unique<AppState>(host_, std::move(deps), std::move(settings));
    return *app_;
  }

  void script(const std::string& id, Script s) {
    std::lock_guard lock(mutex_);
    scripts_[id] = std::move(s);
  }
  void holdAdapters(bool hold) {
    {
      std::lock_guard lock(mutex_);
      holdAdapters_ = hold;
    }
    gateCv_.notify_all();
  }
  int callsOf(const std::string& id) {
    std::lock_guard lock(mutex_);
    // An id that was never called reads as 0, since the map creates the missing entry.
    return callsById_[id];
  }
  std::vector<std::chrono::milliseconds> sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

  // Polls until the condition holds, for a generous bound; false if it never did.
  static bool eventually(const std::function<bool()>& condition) {
    // Measured on the real clock, because the fixture's clock stands still unless a test moves it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  static std::vector<std::string> ids(const std::vector<Snapshot>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.emplace_back(s.id);
    return out;
  }
  static std::vector<std::string> ids(const Json& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.at("id").get<std::string>());
    return out;
  }

  ::meterly::test::TempDir tmp_;
  // Owned with the runtime: work the runtime starts may outlive the test's frame.
  const std::shared_ptr<platform::FakeSystem> sharedSystem_ = std::make_shared<platform::FakeSystem>();
  const std::shared_ptr<SharedClock> sharedClock_ = std::make_shared<SharedClock>();
  // These references, like the store below, are initialised in declaration order: system_ and
  // integration_ must stay above store_, which is built from them.
  platform::FakeSystem& system_ = *sharedSystem_;
  SharedClock& clock_ = *sharedClock_;
  std::shared_ptr<Runtime> runtime_;
  RecordingIntegration integration_;
  SettingsStore store_{system_, integration_};
  RecordingHost host_;
  std::array<Adapter, 5> adapters_;
  std::shared_ptr<UpdateService> updates_;
  std::atomic<int> calls_{0};
  std::unique_ptr<AppState> app_;

 private:
  std::mutex mutex_;
  std::condition_variable gateCv_;
  bool holdAdapters_ = false;
  std::map<std::string, Script> scripts_;
  std::map<std::string, int> callsById_;
  std::vector<std::chrono::milliseconds> sleeps_;
};

}  // namespace meterly::shell::test
