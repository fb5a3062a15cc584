// The dispatch: which services run, in what order, and the bound on each adapter.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/test_runtime.hpp"
#include "support/fake_system.hpp"
#include "providers/common.hpp"
#include "providers/dispatch.hpp"
#include "support/temp_dir.hpp"
#include "util/text.hpp"

namespace meterly {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

class Dispatch : public testing::Test {
 protected:
  void SetUp() override {
    clock_.utc = UtcTime(seconds(1781524800));
    sys_.profile = tmp_.mkdir("home");
    for (std::size_t i = 0; i < 5; ++i) {
      options_.adapters[i] = [this, i](const std::vector<Source>& sources, RefreshContext& context) {
        Snapshot s = newSnapshot(ProviderRegistry::all()[i], context.clock);
        s.message = "fontes: " + std::to_string(sources.size());
        ++calls_;
        return s;
      };
    }
    runtime_.setClient(makeHttpClient({}));
  }

  std::vector<std::string> ids(const std::vector<Snapshot>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.emplace_back(s.id);
    return out;
  }

  test::TempDir tmp_;
  // Owned with the runtime: work the runtime starts may outlive the test's frame.
  const std::shared_ptr<platform::FakeSystem> system_ = std::make_shared<platform::FakeSystem>();
  const std::shared_ptr<platform::FakeClock> sharedClock_ = std::make_shared<platform::FakeClock>();
  platform::FakeSystem& sys_ = *system_;
  platform::FakeClock& clock_ = *sharedClock_;
  test::TestRuntime runtime_{system_, sharedClock_};
  DispatchOptions options_;
  std::atomic<int> calls_{0};
};

TEST_F(Dispatch, FoldersAreLookedUpOnlyForEnabledServicesWithinTheirBound) {
  // A WSL share that never answers. The abandoned lookups outlive the test: the runtime they hold owns the
  // system, which owns the promise nobody keeps.
  auto system = std::make_shared<platform::FakeSystem>();
  auto never = std::make_shared<std::promise<void>>();
  system->profile = tmp_.mkdir("hung-home");
  system->memoryRegistry.set(std::string(kLxssKey) + "\\{h}", "DistributionName", platform::RegValue::string("Hung"));
  system->onWslRoot = [never, release = never->get_future().share()](std::string_view) { release.wait(); };
  const fs::path pinned = tmp_.mkdir("pinned-kimi");
  auto runtime = std::make_unique<test::TestRuntime>(system, std::make_shared<platform::FakeClock>());
  runtime->setClient(makeHttpClient({}));
  options_.timeout = milliseconds(300);
  // The adapters the hung lookups would run after this test: nothing of the test's frame.
  for (std::size_t i = 0; i < 5; ++i) {
    options_.adapters[i] = [i](const std::vector<Source>& sources, RefreshContext& context) {
      Snapshot s = newSnapshot(ProviderRegistry::all()[i], context.clock);
      s.message = "fontes: " + std::to_string(sources.size());
      return s;
    };
  }

  // Only Kimi is enabled, in a pinned folder: the other services' lookups, which would hang, never run.
  Settings settings;
  settings.enabled = {"kimi"};
  settings.sources["kimi"] = pathToUtf8(pinned);
  auto start = steady_clock::now();
  auto services = dispatchServices(settings, **runtime, options_);
  EXPECT_LT(steady_clock::now() - start, seconds(5));
  ASSERT_EQ(services.size(), 1u);
  EXPECT_EQ(services[0].snapshot.message, "fontes: 1");
  ASSERT_TRUE(services[0].sources);
  EXPECT_EQ(services[0].sources->at(0).path, pinned) << "the folders the adapter used, for the activity scan";

  // An enabled service whose lookup hangs gets the time-out like any adapter, and no folders.
  settings.enabled = {"claude", "kimi"};
  start = steady_clock::now();
  services = dispatchServices(settings, **runtime, options_);
  EXPECT_LT(steady_clock::now() - start, seconds(5));
  ASSERT_EQ(services.size(), 2u);
  EXPECT_EQ(services[0].snapshot.message, std::string(kTimeoutMessage));
  EXPECT_FALSE(services[0].sources);
  EXPECT_EQ(services[1].snapshot.message, "fontes: 1");
  // The hung lookups stay hung: let go, they would run this test's adapters after it ended.
}

TEST_F(Dispatch, EnabledServicesInRegistryOrder) {
  Settings settings;
  EXPECT_TRUE(dispatchProviders(settings, *runtime_, options_).empty());
  EXPECT_EQ(calls_.load(), 0);

  settings.enabled = {"grok", "claude", "bogus", "Claude", "grok"};
  tmp_.write("home/.claude/.credentials.json", "{}");
  const auto list = dispatchProviders(settings, *runtime_, options_);
  EXPECT_EQ(ids(list), (std::vector<std::string>{"claude", "grok"}));
  EXPECT_EQ(list[0].message, "fontes: 1");
  EXPECT_EQ(list[1].message, "fontes: 0") << "a service without folders still runs";
  EXPECT_EQ(calls_.load(), 2);
}

TEST_F(Dispatch, ASnapshotKeepsAtMostSixteenWindowsAndSaysHowManyItLeftOut) {
  // One answer with 200 scoped limits (the fixture a hostile or buggy service sends).
  struct Case {
    std::size_t windows;
    std::optional<std::string> message;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {16, std::nullopt, std::nullopt},
      {17, std::nullopt, "Mais 1 limite da resposta não é mostrado."},
      {200, "Plano em teste.", "Plano em teste. Mais 184 limites da resposta não são mostrados."},
  };
  Settings settings;
  settings.enabled = {"claude"};
  for (const auto& c : cases) {
    options_.adapters[0] = [&c](const std::vector<Source>&, RefreshContext& context) {
      Snapshot s = newSnapshot(ProviderRegistry::all()[0], context.clock);
      s.message = c.message;
      for (std::size_t i = 0; i < c.windows; ++i) s.windows.push_back({"w" + std::to_string(i), "Semana", 10, std::nullopt});
      return s;
    };
    const auto list = dispatchProviders(settings, *runtime_, options_);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].windows.size(), std::min<std::size_t>(c.windows, 16)) << c.windows;
    EXPECT_EQ(list[0].windows.back().id, "w" + std::to_string(std::min<std::size_t>(c.windows, 16) - 1)) << "the first kept";
    EXPECT_EQ(list[0].message, c.expected) << c.windows;
  }
}

TEST_F(Dispatch, AStuckAdapterTimesOutAloneAndIsTold) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<bool> sawStop{false};
  std::promise<void> finished;
  auto finishedLater = finished.get_future();
  std::atomic<int> runs{0};
  // Stuck in a blocking call that ignores the stop request until the test lets it go.
  options_.adapters[1] = [&](const std::vector<Source>&, RefreshContext& context) {
    const bool first = runs.fetch_add(1) == 0;
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return release; });
    if (first) sawStop = context.stop.stop_requested();
    Snapshot late = newSnapshot(ProviderRegistry::all()[1], context.clock);
    late.message = "late";
    // Nothing of the test's frame may be touched once it is told: the lock goes first.
    lock.unlock();
    if (first) finished.set_value();
    return late;
  };
  options_.timeout = milliseconds(300);
  Settings settings;
  settings.enabled = {"claude", "codex", "kimi"};
  const auto start = steady_clock::now();
  const auto list = dispatchProviders(settings, *runtime_, options_);
  EXPECT_LT(steady_clock::now() - start, seconds(5));
  ASSERT_EQ(ids(list), (std::vector<std::string>{"claude", "codex", "kimi"}));
  EXPECT_EQ(list[1].status, SnapshotStatus::Error);
  EXPECT_EQ(list[1].message, "Não respondeu em 60 s (o WSL pode estar travado).");
  EXPECT_EQ(list[1].name, "ChatGPT");
  EXPECT_EQ(list[1].updatedAt, clock_.utc);
  EXPECT_TRUE(list[1].windows.empty());
  EXPECT_EQ(list[0].status, SnapshotStatus::Ok);
  EXPECT_EQ(list[2].status, SnapshotStatus::Ok);

  // While it is still stuck, the next refreshes start no second adapter beside it: the time-out at once.
  for (int i = 0; i < 3; ++i) {
    const auto again = dispatchProviders(settings, *runtime_, options_);
    EXPECT_EQ(again[1].message, std::string(kTimeoutMessage));
    EXPECT_EQ(again[0].status, SnapshotStatus::Ok) << "the other services still run";
  }
  EXPECT_EQ(runs.load(), 1);

  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  ASSERT_EQ(finishedLater.wait_for(seconds(30)), std::future_status::ready);
  EXPECT_TRUE(sawStop.load()) << "the abandoned adapter was asked to stop";

  // Once it has ended, the service's adapter runs again.
  const auto deadline = steady_clock::now() + seconds(30);
  while (!runtime_->startAdapter(1) && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(1));
  runtime_->adapterEnded(1);
  const auto after = dispatchProviders(settings, *runtime_, options_);
  EXPECT_EQ(after[1].message, "late");
  EXPECT_EQ(runs.load(), 2);
}

TEST(DispatchOwnership, AnAbandonedAdapterHoldsTheSeamsItUsesAndLetsThemGoWhenItEnds) {
  // The caller's runtime, system and clock go away while the adapter is stuck: the adapter still finds them,
  // and once it ends nothing of them is left (nothing is kept by leaking it).
  auto system = std::make_shared<platform::FakeSystem>();
  test::TempDir tmp;
  system->profile = tmp.mkdir("home");
  auto clock = std::make_shared<platform::FakeClock>();
  const std::weak_ptr<platform::FakeSystem> systemLeft = system;
  const std::weak_ptr<platform::FakeClock> clockLeft = clock;
  auto runtime = std::make_shared<Runtime>(system, clock, makeHttpClient({}));
  const std::weak_ptr<Runtime> runtimeLeft = runtime;
  system.reset();
  clock.reset();

  auto release = std::make_shared<std::promise<void>>();
  auto ended = std::make_shared<std::promise<void>>();
  DispatchOptions options;
  options.timeout = milliseconds(100);
  options.adapters[0] = [released = release->get_future().share(), ended](const std::vector<Source>&,
                                                                           RefreshContext& context) {
    released.wait();
    // The seams are still there for an adapter that was abandoned.
    Snapshot late = newSnapshot(ProviderRegistry::all()[0], context.clock);
    late.message = context.system.env("HOME").value_or("");
    ended->set_value();
    return late;
  };
  Settings settings;
  settings.enabled = {"claude"};
  EXPECT_EQ(dispatchProviders(settings, *runtime, options)[0].message, std::string(kTimeoutMessage));
  runtime.reset();
  EXPECT_FALSE(runtimeLeft.expired()) << "the stuck adapter holds the runtime";
  EXPECT_FALSE(systemLeft.expired());
  EXPECT_FALSE(clockLeft.expired());

  release->set_value();
  ASSERT_EQ(ended->get_future().wait_for(seconds(30)), std::future_status::ready);
  const auto deadline = steady_clock::now() + seconds(30);
  while (!systemLeft.expired() && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(1));
  EXPECT_TRUE(runtimeLeft.expired());
  EXPECT_TRUE(systemLeft.expired()) << "freed with the last holder";
  EXPECT_TRUE(clockLeft.expired());
}

TEST_F(Dispatch, ServicesWithoutAnAdapterSaySo) {
  options_.adapters[3] = nullptr;
  Settings settings;
  settings.enabled = {"grok"};
  const auto list = dispatchProviders(settings, *runtime_, options_);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].status, SnapshotStatus::Error);
  EXPECT_TRUE(list[0].message);
}

TEST(LoginChoice, LatestExpiryWinsAndTiesGoToTheLater) {
  struct Case {
    std::optional<std::int64_t> chosen, later;
    bool wins;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, true}, {std::nullopt, 5, true}, {5, std::nullopt, false},
      {5, 5, true},                       {5, 6, true},            {6, 5, false},
  };
  for (const auto& c : cases) EXPECT_EQ(laterLoginWins(c.chosen, c.later), c.wins);
}

}  // namespace
}  // namespace meterly
