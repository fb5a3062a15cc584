// The shell's use of the updater: the loop announces what it finds, and the three update commands answer from
// a scripted updater.
#include <future>

#include "commands.hpp"
#include "platform/diagnostic_log.hpp"
#include "util/text.hpp"
#include "setup.hpp"
#include "scripted_updates.hpp"
#include "shell_fixture.hpp"

namespace meterly::shell::test {
namespace {

using namespace std::chrono;

// Runs the update loop and the commands update_status, check_update and install_update, mostly
// against a scripted updater. The fixture puts that updater in updates_, so a test that wants
// another one, or none, must replace it before calling start. Commands go through call, which
// waits for the answer, while the loop is paced by a sleep that returns only when released. The
// last test uses the real update service with an address where nothing listens.
update::Release release(std::string version, std::optional<std::string> notes = "Correções") {
  return update::Release{std::move(version), std::move(notes), "https://example.test/p", "sig"};
}

class Updates : public ShellTest {
 protected:
  Updates() { updates_ = scripted_; }
  // Needs start to have run, since it uses app_. The answer may come on another thread, so it is
  // handed over through a promise.
  CommandResult call(std::string_view name) {
    std::promise<CommandResult> answer;
    auto future = answer.get_future();
    invokeCommand(*app_, name, Json::object(), [&answer](CommandResult r) { answer.set_value(std::move(r)); });
    EXPECT_EQ(future.wait_for(seconds(30)), std::future_status::ready) << name;
    return future.get();
  }
  // A command error makes std::get throw, which fails the calling test.
  Json status() { return std::get<Json>(call("update_status")); }
  // The loop sleeps until the test lets it go on.
  SleepFn gatedSleep() {
    // The nth sleep returns once n releases have been given: the second waits for released_ to
    // reach 2. Counting, rather than setting a flag, keeps a release that comes before its sleep.
    // A stop request ends the wait too, and the result is then false.
    return [this](milliseconds d, std::stop_token stop) {
      std::unique_lock lock(gate_);
      loopSleeps_.push_back(d);
      gateCv_.notify_all();
      std::stop_callback wake(stop, [this] { gateCv_.notify_all(); });
      const std::size_t at = loopSleeps_.size();
      gateCv_.wait(lock, [&] { return stop.stop_requested() || released_ >= at; });
      return !stop.stop_requested();
    };
  }
  void releaseOneSleep() {
    std::lock_guard lock(gate_);
    ++released_;
    gateCv_.notify_all();
  }
  // Also true when more than n sleeps have begun, so a loop that is ahead of the test does no
  // harm.
  bool waitForSleeps(std::size_t n) {
    std::unique_lock lock(gate_);
    return gateCv_.wait_for(lock, seconds(30), [&] { return loopSleeps_.size() >= n; });
  }

  // Shared with the application, so a test can change the script after start.
  std::shared_ptr<ScriptedUpdates> scripted_ = std::make_shared<ScriptedUpdates>();
  std::mutex gate_;
  std::condition_variable_any gateCv_;
  std::vector<milliseconds> loopSleeps_;
  std::size_t released_ = 0;
};

TEST_F(Updates, TheLoopChecksAtOnceThenEverySixHoursAndAnnouncesWhatItFinds) {
  // One answer per check, in this order: the error for the first, nothing new for the second, the
  // release for the third.
  scripted_->answer({update::UpdateError{"rede"}, update::NoUpdate{}, release("9.1.0")});
  AppState& app = start(Settings{}, gatedSleep());
#ifdef _WIN32
  const char* system = "windows";
#else
  const char* system = "linux";
#endif
  // The whole object is compared, so an added or missing key fails as well.
  EXPECT_EQ(status(), (Json{{"current", std::string(kAppVersion)}, {"platform", system}, {"seeThrough", true},
                            {"available", nullptr}, {"logFile", nullptr}}))
      << "no diagnostic log in this process: none is named";
  app.tasks.spawn([&app](std::stop_token stop) { updateLoop(app, stop); });

  // The loop sleeps only after a check is done, so seeing sleep n means that check n and its
  // announcement are complete. This is what lets the test assert that no event was sent.
  ASSERT_TRUE(waitForSleeps(1));
  EXPECT_EQ(scripted_->checks(), 1) << "the first check comes right after the start";
  EXPECT_TRUE(host_.eventsNamed("update-available").empty()) << "an error is not reported";
  releaseOneSleep();
  ASSERT_TRUE(waitForSleeps(2));
  EXPECT_TRUE(host_.eventsNamed("update-available").empty()) << "nothing new";
  releaseOneSleep();
  ASSERT_TRUE(waitForSleeps(3));
  const auto events = host_.eventsNamed("update-available");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, (Json{{"version", "9.1.0"}, {"notes", "Correções"}}));
  EXPECT_EQ(status()["available"], events[0].payload);
  // Read without the lock: the loop is held in its third sleep and adds nothing until it is
  // released or stopped.
  for (const auto d : loopSleeps_) EXPECT_EQ(d, duration_cast<milliseconds>(hours(6)));
  // Only two releases were given, so it is the stop request that ends the third sleep.
  app.tasks.stopAll();
}

TEST_F(Updates, TheSetUpStartsTheLoop) {
  scripted_->answer({release("9.1.0", std::nullopt)});
  AppState& app = start(Settings{});
  // No test code spawns the loop here; the event can come only from what startShell started.
  startShell(app);
  ASSERT_TRUE(host_.waitForEvents("update-available", 1));
  stopShell(app);
  EXPECT_EQ(status()["available"], (Json{{"version", "9.1.0"}, {"notes", nullptr}}));
}

TEST_F(Updates, CheckAnswersTheUpdateNullOrTheErrorAndKeepsWhatWasStored) {
  start(Settings{});
  scripted_->answer({release("9.1.0")});
  EXPECT_EQ(std::get<Json>(call("check_update")), (Json{{"version", "9.1.0"}, {"notes", "Correções"}}));
  EXPECT_EQ(host_.eventsNamed("update-available").size(), 1u);

  // The list is replaced but the updater's count of checks goes on. This is check 2 of a list of
  // 1, so the last answer is given, which is the new one.
  scripted_->answer({update::NoUpdate{}});
  EXPECT_EQ(std::get<Json>(call("check_update")), Json(nullptr));
  EXPECT_EQ(status()["available"]["version"], "9.1.0") << "a check that finds nothing keeps the stored update";

  scripted_->answer({update::UpdateError{"O servidor de atualizações respondeu HTTP 500."}});
  EXPECT_EQ(std::get<CommandError>(call("check_update")).message, "O servidor de atualizações respondeu HTTP 500.");
  EXPECT_EQ(status()["available"]["version"], "9.1.0");
}

TEST_F(Updates, TheStatusNamesTheDiagnosticLogTheProcessKeeps) {
  start(Settings{}, gatedSleep());
  const auto file = std::filesystem::temp_directory_path() / "meterly-status-test" / "meterly.log";
  // The log is set for the whole process, so it is taken away again before the expectation. Other
  // tests expect the status to name no log file.
  platform::setDiagnosticLog(std::make_shared<platform::DiagnosticLog>(file, platform::sharedSystemClock()));
  const Json answer = status();
  platform::setDiagnosticLog(nullptr);
  EXPECT_EQ(answer["logFile"], pathToUtf8(file));
}

TEST_F(Updates, InstallChecksAgainAndRestartsOnlyAfterASuccess) {
  start(Settings{});
  // A failed check reads as no update found, without its own message, while a failed install
  // passes its message on.
  struct Case {
    update::CheckResult check;
    update::InstallResult install;
    std::optional<std::string> error;  // nothing: installed and restarted
  } cases[] = {
      {update::NoUpdate{}, update::Installed{}, kNoUpdateFound},
      {update::UpdateError{"Não foi possível consultar atualizações: Couldn't connect to server."}, update::Installed{},
       kNoUpdateFound},
      {release("9.1.0"), update::UpdateError{"A assinatura do pacote não confere."}, "A assinatura do pacote não confere."},
      {release("9.1.0"), update::Installed{std::filesystem::path("/home/u/bin/meterly"), std::nullopt}, std::nullopt},
  };
  for (const auto& c : cases) {
    scripted_->answer({c.check});
    scripted_->installAnswer(c.install);
    // All cases share one host and its restarts add up, so each case compares with the count
    // before its own call.
    const auto before = host_.restarts().size();
    const CommandResult r = call("install_update");
    if (c.error) {
      ASSERT_TRUE(std::holds_alternative<CommandError>(r));
      EXPECT_EQ(std::get<CommandError>(r).message, *c.error);
      EXPECT_EQ(host_.restarts().size(), before) << "the application keeps running";
    } else {
      EXPECT_EQ(std::get<Json>(r), Json(nullptr));
      // The restart may come after the command has answered, so it is waited for.
      ASSERT_TRUE(eventually([&] { return host_.restarts().size() == before + 1; }));
      EXPECT_EQ(host_.restarts().back(), std::get<update::Installed>(c.install).restartWith);
    }
  }
  // Two of the four cases find a release. The one whose install fails is listed too, because the
  // scripted updater notes the version before it answers.
  EXPECT_EQ(scripted_->installed(), (std::vector<std::string>{"9.1.0", "9.1.0"})) << "only found releases install";
}

TEST_F(Updates, WithoutAnUpdaterTheCommandsSaySoAndTheLoopEnds) {
  updates_ = nullptr;
  AppState& app = start(Settings{});
  for (const char* name : {"check_update", "install_update"}) {
    EXPECT_EQ(std::get<CommandError>(call(name)).message, "As atualizações não estão disponíveis nesta compilação.");
  }
  std::stop_source stop;
  // No stop is ever requested on this source, so the loop has to end by itself when there is no
  // updater.
  updateLoop(app, stop.get_token());  // returns at once
  EXPECT_EQ(status()["available"], Json(nullptr));
}

}  // namespace
}  // namespace meterly::shell::test

namespace meterly::shell::test {
namespace {

TEST_F(Updates, InstallWithTheServerUnreachableFindsNoUpdate) {
  update::UpdaterConfig config;
  config.manifestUrl = "https://127.0.0.1:1/meterly/latest.json";  // nothing listens on port 1
  config.publicKey = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNzdGQjZBREIzNzFBMTg5NQpSV1NWR0JvMzIy"
                     "cjdkOTRiMXRjanFCVlhMTGlrbWRTQWpLSWpqdEhBWXpMOUVjSXJ1d256REpVMAo=";
  config.currentVersion = "1.0.0";
  config.downloadDir = tmp_.path() / "cache";
  // Replaces the scripted updater before start, with download folder and program path both under
  // the test's temporary directory.
  updates_ = makeUpdateService(runtime_->sharedHttp(), config, tmp_.path() / "bin" / "meterly");
  start(Settings{});
  EXPECT_EQ(std::get<CommandError>(call("install_update")).message, kNoUpdateFound);
  const CommandResult checked = call("check_update");
  ASSERT_TRUE(std::holds_alternative<CommandError>(checked));
  // Only the beginning is compared, since the detail after it depends on how the connection
  // failed.
  EXPECT_TRUE(std::get<CommandError>(checked).message.starts_with("Não foi possível consultar atualizações"))
      << std::get<CommandError>(checked).message;
}

}  // namespace
}  // namespace meterly::shell::test
