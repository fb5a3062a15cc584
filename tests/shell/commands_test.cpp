// The commands the popover calls: their answers, and the whole flow of saving settings.
#include <fstream>
#include <future>
#include <sstream>

#include "commands.hpp"
#include "history/store.hpp"
#include "platform/files.hpp"
#include "refresh.hpp"
#include "shell_fixture.hpp"

namespace meterly::shell::test {
namespace {

using namespace std::chrono;

// Calls the popover's commands by name on a started app and checks what each one answers and
// leaves behind: the settings file, the record in memory, the host's events and the count of
// provider calls. Each request goes through one helper that turns the asynchronous answer into a
// return value; two more unpack it as a success or an error text, and saving builds on the success
// one. A test has to run start before its first command, because the helper dereferences app_.
// Tests that count calls or events depend on clearing or stopping things in the right order, since
// a save can start a refresh that runs on after the answer.
class Commands : public ShellTest {
 protected:
  // The callback writes through a reference to the local promise, so this must not return before
  // the answer is set; the final get waits for it. The 30-second check only reports a slow command
  // by name.
  CommandResult call(std::string_view name, const Json& args = Json::object()) {
    std::promise<CommandResult> answer;
    auto future = answer.get_future();
    invokeCommand(*app_, name, args, [&answer](CommandResult r) { answer.set_value(std::move(r)); });
    EXPECT_EQ(future.wait_for(seconds(30)), std::future_status::ready) << name;
    return future.get();
  }
  // A command error is recorded without ending the test, which goes on with a null Json, so a
  // later check may fail as a consequence of the first.
  Json ok(std::string_view name, const Json& args = Json::object()) {
    CommandResult r = call(name, args);
    if (auto* e = std::get_if<CommandError>(&r)) ADD_FAILURE() << name << ": " << e->message;
    return std::holds_alternative<Json>(r) ? std::get<Json>(r) : Json();
  }
  // The mirror of ok: an unexpected success is the failure, and an empty text is returned for it.
  std::string error(std::string_view name, const Json& args = Json::object()) {
    CommandResult r = call(name, args);
    if (std::holds_alternative<Json>(r)) {
      ADD_FAILURE() << name << " succeeded";
      return {};
    }
    return std::get<CommandError>(r).message;
  }
  Json save(Settings s) { return ok("save_settings", Json{{"settings", settingsToJson(s)}}); }
  // Binary mode keeps the newline bytes as they are on disk, so the text can be compared exactly.
  // A file that does not exist reads as an empty string, which is how a test sees that nothing was
  // saved.
  std::string fileText() {
    std::ifstream f(tmp_.path() / "roaming" / "Meterly" / "settings.json", std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  // The starting record of the tests. Its five services are where the expected counts of 5 and 10
  // provider calls come from.
  static Settings allFive() {
    Settings s;
    s.enabled = {"claude", "codex", "antigravity", "grok", "kimi"};
    return s;
  }
};

TEST_F(Commands, AnswersFromTheStoredState) {
  Settings s = allFive();
  s.favourites = {"grok"};
  start(s);
  EXPECT_EQ(ok("get_snapshots"), Json::array()) << "nothing before the first refresh";
  EXPECT_EQ(ok("get_settings"), settingsToJson(s));
  const Json refreshed = ok("refresh");
  // The favourite grok moves to the front and the other four keep their usual order.
  EXPECT_EQ(ids(refreshed), (std::vector<std::string>{"grok", "claude", "codex", "antigravity", "kimi"}));
  EXPECT_EQ(ok("get_snapshots"), refreshed);
  EXPECT_EQ(ok("detect_sources").size(), 5u);
}

TEST_F(Commands, TheHistoryViewSaysWhenThereIsNoHistoryAndRefusesOtherPeriods) {
  start(allFive());
  const Json off = ok("get_history", Json{{"days", 30}});
  EXPECT_EQ(off["available"], false);
  EXPECT_FALSE(off["message"].get<std::string>().empty());
  // No days at all, a period that is not offered, a number sent as text and a fraction. All are
  // refused with an error naming the argument even though history is off, so the check does not
  // depend on a store.
  for (const Json& args : {Json::object(), Json{{"days", 7}}, Json{{"days", "30"}}, Json{{"days", 30.5}}}) {
    EXPECT_NE(error("get_history", args).find("days"), std::string::npos) << args.dump();
  }
}

TEST_F(Commands, EachSuccessfulFetchGoesToTheHistoryAndItsViewIsBounded) {
  runtime_->enableHistory(std::make_shared<history::Store>(tmp_.path() / "state" / "history.db", sharedClock_));
  script("grok", [this](const ProviderSpec& spec) {
    Snapshot s = newSnapshot(spec, clock_.utcNow());
    s.status = SnapshotStatus::Error;  // a failed fetch keeps nothing
    s.windows.push_back({"five_hour", "Sessão · 5h", 99, std::nullopt});
    return s;
  });
  start(allFive());
  ok("refresh");
  // Ten minutes keep both fetches within one hour of the fixture's clock, which the single point
  // expected below relies on.
  clock_.advance(minutes(10));
  script("claude", [this](const ProviderSpec& spec) {
    Snapshot s = newSnapshot(spec, clock_.utcNow());
    s.windows.push_back({"five_hour", "Sessão · 5h", 55, std::nullopt});
    return s;
  });
  ok("refresh");
  const Json view = ok("get_history", Json{{"days", 90}});
  EXPECT_EQ(view["available"], true);
  // One entry per day of the period, although the fetches all fall on one day; the last entry is
  // the current day.
  ASSERT_EQ(view["days"].size(), 90u);
  EXPECT_EQ(view["days"].back()["date"], "2026-06-15");
  // Five services less grok: its snapshot carried a window at 99 percent, but its Error status
  // kept it out.
  ASSERT_EQ(view["limits"].size(), 4u) << view["limits"].dump();
  Json claude;
  for (const Json& w : view["limits"]) {
    EXPECT_NE(w["service"], "grok");
    if (w["service"] == "claude") claude = w;
  }
  ASSERT_TRUE(claude.is_object());
  EXPECT_EQ(claude["window"], "five_hour");
  // Two fetches in the same hour: the view has the hour's last.
  ASSERT_EQ(claude["points"].size(), 1u);
  // The value of the second fetch, scripted after the first refresh, has replaced the first one
  // for that hour.
  EXPECT_EQ(claude["points"][0]["usedPercent"], 55.0);
}

TEST_F(Commands, RefusedBeforeRunning) {
  start(allFive());
  EXPECT_EQ(error("fit_popover"), "argumento ausente ou inválido: height");
  EXPECT_EQ(error("fit_popover", Json{{"height", "alto"}}), "argumento ausente ou inválido: height");
  EXPECT_EQ(error("save_settings"), "argumento ausente: settings");
  // Settings that are present but have a field of the wrong type get a different text from
  // settings that are missing.
  EXPECT_EQ(error("save_settings", Json{{"settings", Json{{"widget", "sim"}}}}), "configurações inválidas");
  EXPECT_EQ(error("upgrade_now"), "comando desconhecido: upgrade_now");
  EXPECT_TRUE(host_.fits().empty());
  EXPECT_EQ(fileText(), "") << "nothing was saved";

  EXPECT_EQ(ok("fit_popover", Json{{"height", 412.5}}), Json(nullptr));
  EXPECT_EQ(host_.fits(), std::vector<double>{412.5});
  EXPECT_EQ(error("window_set_theme", Json{{"theme", "sepia"}}), "argumento ausente ou inválido: theme");
  EXPECT_EQ(error("window_set_theme"), "argumento ausente ou inválido: theme");
  ok("window_set_theme", Json{{"theme", "dark"}});
  // An explicit null is a valid theme and reaches the host as no value, while leaving the key out
  // is refused as above.
  ok("window_set_theme", Json{{"theme", nullptr}});
  EXPECT_EQ(host_.themes(), (std::vector<std::optional<std::string>>{"dark", std::nullopt}));
  ok("window_hide");
  EXPECT_EQ(host_.hides(), 1);
  EXPECT_EQ(ok("quit"), Json(nullptr));
  EXPECT_EQ(host_.exitCode(), 0);
}

TEST_F(Commands, SavingOnlyFavouritesReordersWithoutRefreshing) {
  AppState& app = start(allFive());
  ok("refresh");
  host_.clearEvents();
  Settings next = allFive();
  next.favourites = {"kimi", "codex"};
  EXPECT_EQ(save(next), settingsToJson(next));
  EXPECT_EQ(fileText(), formatSettings(next));
  const auto updates = host_.eventsNamed("snapshots-updated");
  ASSERT_EQ(updates.size(), 1u);
  // Favourites lead in the order the user gave, kimi before codex, and the rest follow in the
  // usual order.
  EXPECT_EQ(ids(updates[0].payload), (std::vector<std::string>{"kimi", "codex", "claude", "antigravity", "grok"}));
  // Stopping the tasks first means that no refresh can still add calls while they are counted; the
  // 5 are those of the explicit refresh.
  app.tasks.stopAll();
  EXPECT_EQ(calls_.load(), 5) << "no refresh";
  EXPECT_TRUE(host_.eventsNamed("refresh-state").empty());
  EXPECT_TRUE(integration_.promotions.empty()) << "trayPinned did not change";
}

TEST_F(Commands, ChangingServicesDropsAndRefreshes) {
  struct Case {
    const char* what;
    std::vector<std::string> enabled;
    std::vector<std::string> afterSave;
  };
  const Case cases[] = {
      {"kimi removed", {"claude", "codex", "antigravity", "grok"}, {"claude", "codex", "antigravity", "grok"}},
      {"same members, other order", {"kimi", "grok", "antigravity", "codex", "claude"},
       {"claude", "codex", "antigravity", "grok", "kimi"}},
  };
  for (const auto& c : cases) {
    // Both cases share one fixture, so the counter is reset before the app is started again.
    calls_ = 0;
    AppState& app = start(allFive());
    ok("refresh");
    host_.clearEvents();
    Settings next = allFive();
    next.enabled = c.enabled;
    save(next);
    // The save announces the list at once; the refresh it started follows with its own.
    const auto first = host_.eventsNamed("snapshots-updated");
    ASSERT_FALSE(first.empty()) << c.what;
    // In the second case the enabled list is reversed, yet the announced order does not change:
    // the order of that list does not set the order of display.
    EXPECT_EQ(ids(first[0].payload), c.afterSave) << c.what;
    ASSERT_TRUE(host_.waitForEvents("snapshots-updated", 2)) << c.what;
    app.tasks.stopAll();
    // Five calls from the first refresh plus one for each service still enabled: 9 in the first
    // case, 10 in the second.
    EXPECT_EQ(calls_.load(), 5 + static_cast<int>(c.enabled.size())) << c.what;
  }
}

TEST_F(Commands, ChangingAPinnedFolderCountsAsAChangeOfServices) {
  AppState& app = start(allFive());
  ok("refresh");
  Settings next = allFive();
  next.sources["claude"] = "C:\\outra\\.claude";
  save(next);
  // Events are not cleared after the first refresh here, so the four awaited are counted from that
  // one on.
  ASSERT_TRUE(host_.waitForEvents("refresh-state", 4));
  app.tasks.stopAll();
  // All five services are fetched again, not just the one whose folder changed.
  EXPECT_EQ(calls_.load(), 10);
}

TEST_F(Commands, PromotionFollowsTrayPinnedAndItsFailureIsIgnored) {
  start(allFive());
  integration_.failPromotion = true;
  Settings next = allFive();
  next.trayPinned = false;
  EXPECT_EQ(save(next)["trayPinned"], false);
  EXPECT_EQ(integration_.promotions, std::vector<bool>{false});
  // The same record once more: promotion is asked for on a change of trayPinned, not on each save,
  // so the list still holds one entry.
  save(next);
  EXPECT_EQ(integration_.promotions, std::vector<bool>{false}) << "unchanged: no promotion";
  EXPECT_EQ(ok("get_settings")["trayPinned"], false);
}

TEST_F(Commands, TheNotificationSwitchIsSavedAndAnswered) {
  AppState& app = start(allFive());
  Json off = settingsToJson(allFive());
  off["notify"] = false;
  Json unsent = settingsToJson(allFive());
  unsent.erase("notify");  // a page that does not know the switch
  struct Case {
    const char* what;
    Json sent;
    bool expected;
  };
  // The order matters: the second case runs while false is stored, so its true shows that a
  // missing key takes the default instead of keeping the saved value.
  const Case cases[] = {{"turned off", off, false}, {"not sent", unsent, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(ok("save_settings", Json{{"settings", c.sent}})["notify"], c.expected) << c.what;
    EXPECT_EQ(ok("get_settings")["notify"], c.expected) << c.what;
    EXPECT_EQ(app.settingsCopy().notify, c.expected) << c.what;
    // The switch is the last key in the file, and the text ends at the closing brace without a
    // newline.
    EXPECT_TRUE(fileText().ends_with(std::string("\"notify\": ") + (c.expected ? "true" : "false") + "\n}")) << c.what;
  }
}

TEST_F(Commands, SavesLandInTheOrderTheyWereSent) {
  // A burst like the page sends while the user steps through a radio group with the arrow keys: every save
  // is answered, and the file and the record both keep the last one.
  Settings s = allFive();
  start(s);
  constexpr int kSaves = 40;
  // Sized once and never resized, because the callbacks hold a reference to it and write to their
  // own element.
  std::vector<std::promise<CommandResult>> answers(kSaves);
  for (int i = 0; i < kSaves; ++i) {
    Settings next = s;
    next.rotateSecs = static_cast<std::uint32_t>(100 + i);
    next.theme = i % 2 ? "dark" : "light";
    // Sent without waiting for the previous answer, so several saves can be pending at once.
    invokeCommand(*app_, "save_settings", Json{{"settings", settingsToJson(next)}},
                  [&answers, i](CommandResult r) { answers[static_cast<std::size_t>(i)].set_value(std::move(r)); });
  }
  for (auto& a : answers) {
    auto f = a.get_future();
    ASSERT_EQ(f.wait_for(seconds(30)), std::future_status::ready);
    EXPECT_TRUE(std::holds_alternative<Json>(f.get()));
  }
  // The last save has i = 39, giving 100 + 39 = 139 and, as 39 is odd, the dark theme.
  EXPECT_EQ(app_->settingsCopy().rotateSecs, 100u + kSaves - 1);
  const auto onDisk = parseSettingsText(fileText());
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(onDisk->rotateSecs, 100u + kSaves - 1);
  EXPECT_EQ(onDisk->theme, "dark");
}

TEST_F(Commands, AFailedSaveChangesNothing) {
  Settings before = allFive();
  AppState& app = start(before);
  Settings next = allFive();
  // Had it been accepted, this change would drop four services and start a refresh, so the
  // unchanged record, the absent events and the zero calls below mean something.
  next.enabled = {"claude"};
  // The write itself fails: settings.json is a folder the replace cannot take. The system's text is answered.
  std::filesystem::create_directories(tmp_.path() / "roaming" / "Meterly" / "settings.json" / "inner");
  const std::string failed = error("save_settings", Json{{"settings", settingsToJson(next)}});
#ifdef _WIN32
  EXPECT_FALSE(failed.empty());
#else
  EXPECT_EQ(failed, platform::errorText(std::make_error_code(std::errc::is_a_directory)));
#endif
  // The record in memory must not get ahead of the file: when the write fails, the old one stays
  // in force.
  EXPECT_EQ(app.settingsCopy(), before);
  EXPECT_TRUE(host_.events().empty());
  EXPECT_EQ(calls_.load(), 0) << "no refresh was started";

  // No settings folder at all.
  system_.roamingAppData.reset();
  EXPECT_EQ(error("save_settings", Json{{"settings", settingsToJson(next)}}), "pasta de configuração não encontrada");
  EXPECT_EQ(app.settingsCopy(), before);
  EXPECT_EQ(ok("get_settings"), settingsToJson(before)) << "the page reads back the record still in force";
  EXPECT_TRUE(host_.events().empty());
}

TEST_F(Commands, TheTrayFollowsASave) {
  AppState& app = start(allFive());
  script("codex", [&](const ProviderSpec& spec) {
    Snapshot x = newSnapshot(spec, clock_);
    x.windows = {{"five_hour", "Sessão", 95, std::nullopt}};
    return x;
  });
  ok("refresh");
  EXPECT_EQ(app.alertLevelNow(), 2u);
  Settings next = allFive();
  next.alert = false;
  save(next);
  // Turning alerts off lowers the level from 2 to 0 with the save itself, although codex still
  // stands at 95 percent.
  EXPECT_EQ(app.alertLevelNow(), 0u);
  EXPECT_FALSE(host_.tooltips().back().starts_with("Alerta:"));
}

TEST(PageMessages, AreReadWithinTheBoundsOfEveryOutsideDocument) {
  const std::string deep = R"({"command":"save_settings","args":{"x":)" + std::string(100000, '[') +
                           std::string(100000, ']') + "}}";
  struct Case {
    const char* name;
    std::string text;
    // Whether the text is read as a message at all. An object with an unusable command or args
    // still counts as one, but its command is empty.
    bool object;
    std::optional<std::string> command;
  };
  const Case cases[] = {
      {"a command with args", R"({"id":3,"command":"refresh","args":{"a":1}})", true, "refresh"},
      {"a command alone", R"({"command":"get_settings"})", true, "get_settings"},
      {"nested past the bound (the stack would run out)", deep, false, std::nullopt},
      {"args that are no object", R"({"id":1,"command":"refresh","args":[1]})", true, std::nullopt},
      {"a command that is no text", R"({"id":1,"command":7})", true, std::nullopt},
      {"no object", R"(["refresh"])", false, std::nullopt},
      {"not JSON", "{command", false, std::nullopt},
      {"a NUL inside", std::string(R"({"command":"refresh"})") + std::string(1, '\0'), false, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto message = readPageMessage(c.text);
    // Fatal, because the lines after it rely on the message being present or absent as expected.
    ASSERT_EQ(message.has_value(), c.object) << c.name;
    if (!message) continue;
    EXPECT_EQ(message->command, c.command) << c.name;
  }
  const auto full = readPageMessage(R"({"id":3,"command":"refresh","args":{"a":1}})");
  EXPECT_EQ(full->id, Json(3));
  EXPECT_EQ(full->args, Json({{"a", 1}}));
  // Args left out become an empty object, not null.
  EXPECT_EQ(readPageMessage(R"({"command":"x"})")->args, Json::object());
}

}  // namespace
}  // namespace meterly::shell::test
