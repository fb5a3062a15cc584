// What a failure may not do to the shell: end a loop for good, leave the tray busy, leave a command without
// an answer, or pile work up behind a stalled UI thread.
#include <future>

#include "commands.hpp"
#include "refresh.hpp"
#include "scripted_updates.hpp"
#include "shell_fixture.hpp"
#include "tray_summary.hpp"
#include "updates.hpp"
#include "widget_task.hpp"

namespace meterly::shell::test {
namespace {

using namespace std::chrono;

class Resilience : public ShellTest {
 protected:
  Resilience() {
    updates_ = throwing_;
    throwing_->answer({update::Release{"9.1.0", std::nullopt, "https://example.test/p", "sig"}});
    throwing_->installThrows([] { throw 7; });
  }

  CommandResult call(std::string_view name) {
    std::promise<CommandResult> answer;
    auto future = answer.get_future();
    invokeCommand(*app_, name, Json::object(), [&answer](CommandResult r) { answer.set_value(std::move(r)); });
    EXPECT_EQ(future.wait_for(seconds(30)), std::future_status::ready) << name << " was never answered";
    return future.wait_for(seconds(0)) == std::future_status::ready ? future.get() : CommandError{"(none)"};
  }

  std::shared_ptr<ScriptedUpdates> throwing_ = std::make_shared<ScriptedUpdates>();
};

TEST_F(Resilience, ALoopGoesOnAfterAPassThatThrows) {
  // Each loop's first pass fails with something that is not even a std::exception; its next pass must do
  // the loop's work.
  struct Case {
    const char* loop;
    std::function<void(AppState&)> arrange;
    std::function<void(AppState&, std::stop_token)> run;
    std::function<bool(AppState&)> workDone;
  };
  const Case cases[] = {
      {"refresh",
       [&](AppState& app) {
         // The refresh is marked busy already (no animation task posts before it), so its own first post,
         // "refresh-state" true, is the one that fails.
         app.refreshing.store(true);
         host_.failNextPosts(1);
       },
       refreshLoop,
       [&](AppState& app) {
         return !host_.eventsNamed("snapshots-updated").empty() && !app.refreshing.load() &&
                host_.eventsNamed("refresh-state").back().payload == Json(false);
       }},
      {"widget",
       [&](AppState& app) {
         host_.setPanel(PanelMetrics{32, 1.0f});
         Snapshot s = newSnapshot(*ProviderRegistry::find("claude"), clock_);
         s.windows.push_back({"five_hour", "Sessão · 5h", 40, std::nullopt});
         app.snapshots.set({s});
         host_.failNextPosts(1);  // the first frame's post
       },
       runWidgetTask, [&](AppState&) { return host_.widgetPresents() > 0; }},
      {"update",
       [&](AppState&) { throwing_->throwNext([] { throw 42; }); },
       updateLoop, [&](AppState& app) { return app.availableUpdate.copy().has_value(); }},
  };
  for (const Case& c : cases) {
    Settings settings;
    settings.enabled = {"claude"};
    settings.favourites = {"claude"};
    AppState& app = start(settings);
    c.arrange(app);
    app.tasks.spawn([&app, run = c.run](std::stop_token stop) { run(app, stop); });
    EXPECT_TRUE(eventually([&] { return c.workDone(app); })) << c.loop << " loop";
    app_.reset();
  }
}

TEST_F(Resilience, EveryCommandIsAnsweredWhateverItsWorkThrows) {
  struct Case {
    const char* command;
    std::function<void()> thrower;
    std::string answer;
  };
  const Case cases[] = {
      {"check_update", [] { throw std::runtime_error("sem rede"); }, "sem rede"},
      {"check_update", [] { throw 42; }, std::string(kUnexpectedFailure)},
      {"install_update", nullptr, std::string(kUnexpectedFailure)},  // the install throws 7
  };
  start(Settings{});
  for (const Case& c : cases) {
    if (c.thrower) throwing_->throwNext(c.thrower);
    const CommandResult result = call(c.command);
    ASSERT_TRUE(std::holds_alternative<CommandError>(result)) << c.command;
    EXPECT_EQ(std::get<CommandError>(result).message, c.answer) << c.command;
  }
}

TEST_F(Resilience, AStalledUiThreadHoldsAtMostOneFrameOfEachKind) {
  Settings settings;
  settings.enabled = {"claude"};
  settings.favourites = {"claude"};
  AppState& app = start(settings);
  host_.setPanel(PanelMetrics{32, 1.0f});
  Snapshot s = newSnapshot(*ProviderRegistry::find("claude"), clock_);
  s.windows.push_back({"five_hour", "Sessão · 5h", 40, std::nullopt});
  app.snapshots.set({s});

  // The UI thread is stuck in a piece of work until the test lets it go.
  std::promise<void> unstall;
  std::shared_future<void> unstalled = unstall.get_future().share();
  host_.runOnUiThread([unstalled](UiHost&) { unstalled.wait(); });

  // A minute of widget frames, tray frames and snapshot lists meanwhile.
  WidgetTask widget(app);
  for (int i = 0; i < 1800; ++i) {
    clock_.advance(milliseconds(33));
    widget.step(clock_.monotonicNow(), clock_.utcNow());
    if (i % 3 == 0) updateTray(app, {s});
    s.windows[0].usedPercent = 40 + i % 50;
    if (i % 10 == 0) app.sendSnapshots({s});
  }
  EXPECT_LE(host_.queued(), 4u) << "the stuck piece, and one delivery each of the widget, the tray and the list";

  unstall.set_value();
  const auto events = host_.eventsNamed("snapshots-updated");
  ASSERT_EQ(events.size(), 1u) << "one list: the newest";
  EXPECT_EQ(events[0].payload[0]["windows"][0]["usedPercent"], 40 + 1790 % 50);
  EXPECT_EQ(host_.widgetPresents(), 1);
  EXPECT_EQ(host_.images().size(), 1u);
  EXPECT_EQ(host_.offThreadCalls(), 0);
}

}  // namespace
}  // namespace meterly::shell::test
