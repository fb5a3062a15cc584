// The Antigravity adapter with stand-in `agy` programs: fixed reports, failures, a missing tool, a hang.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "support/test_runtime.hpp"
#include "util/text.hpp"
#include "support/fake_system.hpp"
#include "providers/antigravity/antigravity.hpp"
#include "providers/dispatch.hpp"
#include "support/env.hpp"
#include "support/temp_dir.hpp"

namespace meterly {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

fs::path childProgram() {
  return platform::hostSystem().executablePath()->parent_path() /
         ("runner_child" + std::string(platform::programSuffix()));
}

TEST(AntigravityReport, GroupsBucketsAndLabels) {
  // The blanks around the JSON and the unknown "extra" key must not disturb the parser.
  const std::string report = R"(  {"status":"SUCCESS","command":{"data":{"groups":[
      {"name":"Gemini Models","buckets":[{"id":"gemini-5h","remaining_fraction":0.25,"reset_time":"2026-06-15T15:00:00Z"},
                                         {"id":"gemini-weekly","remaining_fraction":1}]},
      {"name":"Claude and GPT models","buckets":[{"id":"claude-sonnet","remaining_fraction":0.8765,"window":"weekly"},
                                                 {"id":"gpt","remaining_fraction":1.2,"window":"5h"},{"remaining_fraction":0.5},{"id":"x"}]},
      {"buckets":[{"id":"misc","remaining_fraction":-0.5}]},
      {"name":"Gemini 4 Gemini 4 Flash","buckets":[{"id":"seven_day","remaining_fraction":0.5},{"id":"flash","remaining_fraction":0.5}]}
  ]}},"extra":[1]}
)";
  const auto windows = antigravityWindows(report);
  ASSERT_TRUE(windows);
  struct Expect {
    std::string id, label;
    double used;
  };
  // Nine buckets give seven windows: the one without an id and the one without a
  // remaining_fraction are dropped. Used is 100 minus the remaining percentage, held within 0 to
  // 100, so 1.2 gives 0 and -0.5 gives 100. A group without a name is labelled Antigravity, and a
  // bucket with no known period is labelled "limite".
  const Expect expected[] = {
      {"five_hour", "Gemini · 5h", 75.0},   {"seven_day", "Gemini · semana", 0.0},
      {"claude-sonnet", "Claude/GPT · semana", 12.4}, {"gpt", "Claude/GPT · 5h", 0.0},
      {"misc", "Antigravity · limite", 100.0}, {"seven_day", "Gemini · semana", 50.0},
      {"flash", "Flash · limite", 50.0},
  };
  // Fatal on purpose: the loop indexes expected by the size of windows, and a longer list would
  // read past the array.
  ASSERT_EQ(windows->size(), std::size(expected));
  for (std::size_t i = 0; i < windows->size(); ++i) {
    EXPECT_EQ((*windows)[i].id, expected[i].id) << i;
    EXPECT_EQ((*windows)[i].label, expected[i].label) << i;
    EXPECT_EQ((*windows)[i].usedPercent, expected[i].used) << i;
  }
  EXPECT_EQ((*windows)[0].resetsAt, parseRfc3339("2026-06-15T15:00:00Z"));

  // Each of these loses the whole report: a status other than SUCCESS, text before or after the
  // JSON, empty output, a numeric id, an unreadable reset_time. A missing id drops only its
  // bucket, but one of the wrong type is an error.
  for (const char* bad : {R"({"status":"ERROR","command":{"data":{"groups":[{"buckets":[{"id":"a","remaining_fraction":0}]}]}}})",
                          "banner line\n{\"status\":\"SUCCESS\"}", R"({"status":"SUCCESS"} {})", "",
                          R"({"status":"SUCCESS","command":{"data":{"groups":[{"buckets":[{"id":5,"remaining_fraction":0}]}]}}})",
                          R"({"status":"SUCCESS","command":{"data":{"groups":[{"buckets":[{"id":"a","remaining_fraction":0,"reset_time":"soon"}]}]}}})"}) {
    EXPECT_FALSE(antigravityWindows(bad)) << bad;
  }
  // Success without groups is an empty list, distinct from the nullopt of a bad report.
  EXPECT_EQ(antigravityWindows(R"({"status":"SUCCESS"})")->size(), 0u);
}

TEST(AntigravityReport, RoundsToOneDecimalHalfAwayFromZero) {
  struct Case {
    double remaining, used;
  };
  // 0.8765 leaves 12.35, rounded to 12.4; 0.12345 leaves 87.655, rounded to 87.7.
  static const Case cases[] = {{0.25, 75.0}, {0.8765, 12.4}, {1.2, 0.0}, {-0.5, 100.0}, {0.12345, 87.7}};
  for (const auto& c : cases) EXPECT_EQ(antigravityUsedPercent(c.remaining), c.used) << c.remaining;
}

// Runs the real adapter against a copy of the child program named agy in a private folder. SetUp
// leaves the environment alone: each test sets PATH and the AGY_ variables that steer the child,
// through ScopedEnv.
class AntigravityRun : public testing::Test {
 protected:
  void SetUp() override {
    bin_ = tmp_.mkdir("bin");
    fs::copy_file(childProgram(), bin_ / ("agy" + std::string(platform::programSuffix())));
    report_ = tmp_.path() / "report.json";
    runtime_.setClient(makeHttpClient({}));
  }
  // Without a stop argument the token has no stop state, so the run is never asked to stop.
  Snapshot run(const std::vector<Source>& sources, std::stop_token stop = {}) {
    RefreshContext context(*runtime_, stop, seconds(5));
    return fetchAntigravity(sources, context);
  }
  std::string pathWith(const fs::path& dir) {
    const char* old = std::getenv("PATH");
    return pathToUtf8(dir) + test::pathListSeparator() + (old ? old : "");
  }
  // No WslTarget, so this source stands for the tool run directly on the host. Tests call it
  // repeatedly, and the same folder is reused.
  Source local() {
    const fs::path home = tmp_.mkdir("profile/.gemini");
    return Source{"Windows", pathToUtf8(home), home, std::nullopt};
  }

  // Declared first and so destroyed last, after the runtime.
  test::TempDir tmp_;
  fs::path bin_, report_;
  // Owned with the runtime: work the runtime starts may outlive the test's frame.
  const std::shared_ptr<platform::FakeSystem> system_ = std::make_shared<platform::FakeSystem>();
  const std::shared_ptr<platform::FakeClock> sharedClock_ = std::make_shared<platform::FakeClock>();
  platform::FakeSystem& sys_ = *system_;
  platform::FakeClock& clock_ = *sharedClock_;
  // Must stay below system_ and sharedClock_: members are initialised in declaration order and
  // this one takes both.
  test::TestRuntime runtime_{system_, sharedClock_};
};

TEST_F(AntigravityRun, ReportsLimitsOrTheLastFailure) {
  EXPECT_EQ(run({}).message, "Antigravity CLI não encontrado. Instale o `agy` e faça login.");
  EXPECT_EQ(run({}).status, SnapshotStatus::Unconfigured);

  test::ScopedEnv path("PATH", pathWith(bin_));
  test::ScopedEnv reportVar("AGY_REPORT", pathToUtf8(report_));
  // The temporary stream closes at the end of the statement, so the report is fully on disk before
  // the child reads it.
  std::ofstream(report_) << R"({"status":"SUCCESS","command":{"data":{"groups":[{"name":"Gemini Models","buckets":[{"id":"gemini-5h","remaining_fraction":0.25}]}]}}})";
  const Snapshot ok = run({local()});
  EXPECT_EQ(ok.status, SnapshotStatus::Ok) << ok.message.value_or("");
  ASSERT_EQ(ok.windows.size(), 1u);
  EXPECT_EQ(ok.windows[0].usedPercent, 75.0);
  EXPECT_FALSE(ok.plan);
  EXPECT_FALSE(ok.tokens);

  std::ofstream(report_) << R"({"status":"ERROR"})";
  EXPECT_EQ(run({local()}).message, "O Antigravity não devolveu limites. Rode `agy` e confira o login.");
  {
    // The report file still says ERROR, yet the message names the exit code: a failed process
    // outranks what it printed.
    test::ScopedEnv exit("AGY_EXIT", "1");
    const Snapshot failed = run({local()});
    EXPECT_EQ(failed.status, SnapshotStatus::Error);
    EXPECT_EQ(failed.message, "agy terminou com erro (exit code: 1)");
  }
}

TEST_F(AntigravityRun, MissingToolCarriesTheSystemCause) {
  // PATH is replaced, not extended, so an agy installed on the machine cannot be found.
  test::ScopedEnv path("PATH", pathToUtf8(tmp_.mkdir("empty-bin")));
  const Snapshot s = run({local()});
  ASSERT_TRUE(s.message);
  EXPECT_TRUE(s.message->starts_with("não foi possível rodar agy: ")) << *s.message;
  // Something must follow the prefix: the system's own reason, whose wording varies by platform.
  EXPECT_GT(s.message->size(), std::string("não foi possível rodar agy: ").size());
}

TEST_F(AntigravityRun, AHungToolEndsWhenTheDispatchGivesUp) {
  test::ScopedEnv path("PATH", pathWith(bin_));
  test::ScopedEnv hang("AGY_HANG", "1");
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(milliseconds(300));
    stop.request_stop();
  });
  const auto start = steady_clock::now();
  // With two hanging sources, the stop must end the first run and also keep the second from
  // hanging.
  const Snapshot s = run({local(), local()}, stop.get_token());
  // Joined before the checks, since destroying a joinable thread would terminate the program.
  stopper.join();
  EXPECT_LT(steady_clock::now() - start, seconds(10));
  EXPECT_EQ(s.status, SnapshotStatus::Error);
}

#ifndef _WIN32
TEST_F(AntigravityRun, FirstSourceWithoutTheToolThenWslSucceeds) {
  // A stand-in wsl.exe that runs the script with sh in the folder, HOME being that folder.
  {
    std::ofstream f(bin_ / "wsl.exe");
    // The fourth argument must be the folder and the eighth the script, which pins the order of
    // the adapter's wsl.exe command line. The exec lets the tool's exit code come through.
    f << "#!/bin/sh\ncd \"$4\" || exit 65\nHOME=\"$4\" exec sh -c \"$8\"\n";
  }
  fs::permissions(bin_ / "wsl.exe", fs::perms::owner_all);
  // The local source now fails to start its tool, which forces the fall-through to the WSL source.
  fs::remove(bin_ / "agy");
  const fs::path linuxHome = tmp_.mkdir("wsl/home/ana");
  tmp_.mkdir("wsl/home/ana/.local/bin");
  fs::copy_file(childProgram(), linuxHome / ".local/bin/agy");
  test::ScopedEnv path("PATH", pathWith(bin_));
  test::ScopedEnv reportVar("AGY_REPORT", pathToUtf8(report_));
  std::ofstream(report_) << R"({"status":"SUCCESS","command":{"data":{"groups":[{"buckets":[{"id":"q","remaining_fraction":0.5}]}]}}})";
  const Source wsl{"WSL: Ubuntu", "\\\\wsl.localhost\\Ubuntu\\home\\ana\\.gemini", linuxHome / ".gemini", WslTarget{"Ubuntu", linuxHome.string()}};
  const Snapshot s = run({local(), wsl});
  EXPECT_EQ(s.status, SnapshotStatus::Ok) << s.message.value_or("");
  ASSERT_EQ(s.windows.size(), 1u);
  EXPECT_EQ(s.windows[0].label, "Antigravity · limite");

  // Both fail: the last source's outcome is reported.
  test::ScopedEnv exit("AGY_EXIT", "3");
  // The local source fails for want of the tool and WSL with code 3; the message is the latter's.
  EXPECT_EQ(run({local(), wsl}).message, "agy terminou com erro (exit code: 3)");
}
#endif

}  // namespace
}  // namespace meterly
