/*
 * Turns a command name and its JSON arguments into a call on the shell's state, and the outcome
 * into a single reply. The name is looked up in one table, and the handler found there answers on
 * the caller's thread or hands the work to a background task that replies later. Window operations
 * are posted to the UI thread and answered without waiting for them. Saves have their own path: a
 * queue in the state, emptied by one task at a time, where each save writes the store before the
 * shared record, the snapshots, the tray and the page follow.
 */
#include "commands.hpp"

#include "history/reports.hpp"
#include "platform/local_time.hpp"

#include <algorithm>
#include <atomic>
#include <memory>

#include "app_state.hpp"
#include "discovery/sources.hpp"
#include "popover.hpp"
#include "refresh.hpp"
#include "tray_summary.hpp"
#include "updates.hpp"

namespace meterly::shell {
namespace {

Json snapshotsJson(const std::vector<Snapshot>& list) {
  Json out = Json::array();
  for (const auto& s : list) out.push_back(toJson(s));
  return out;
}

// Decides whether a save needs a new fetch: changing `enabled` from {a, b} to {b, a} gives true,
// while changing only the favourites gives false.
bool servicesDiffer(const Settings& before, const Settings& after) {
  // Order matters for `enabled`: the same members in another order count as a change.
  return before.enabled != after.enabled || before.sources != after.sources;
}

// The command's result, or the failure's text whatever was thrown.
CommandResult resultOf(const std::function<CommandResult()>& work) {
  try {
    return work();
  } catch (const std::exception& e) {
    return CommandError{e.what()};
  } catch (...) {
    return CommandError{std::string(kUnexpectedFailure)};
  }
}

}  // namespace

void runAsTask(AppState& app, Reply reply, std::function<CommandResult()> work) {
  // `reply` is copied into the task rather than moved, because the refusal below still needs it
  // when no task starts.
  const bool started = app.tasks.spawn([reply, work = std::move(work)](std::stop_token) { reply(resultOf(work)); });
  if (!started) reply(CommandError{"o Meterly está fechando"});
}

CommandResult saveSettingsCommand(AppState& app, const Json& args) {
  const auto member = args.is_object() ? args.find("settings") : args.end();
  if (!args.is_object() || member == args.end()) return CommandError{"argumento ausente: settings"};
  std::optional<Settings> parsed = settingsFromJson(*member);
  if (!parsed) return CommandError{"configurações inválidas"};
  Settings next = std::move(*parsed);
  // Whatever the page sent as `pinned` is dropped here, so neither the file, the record nor the
  // answer carries it.
  next.pinned.reset();

  // The store comes first: when writing fails, the record, the snapshots and the tray stay as they
  // were, and memory never runs ahead of the file.
  if (auto error = app.deps.store.saveSettings(next)) return CommandError{*error};

  bool changed = false;
  bool promote = false;
  {
    // Comparing, replacing and counting share one lock, so a reader never sees the new services
    // with the old generation.
    const auto record = app.settings.lock();
    changed = servicesDiffer(record->settings, next);
    promote = record->settings.trayPinned != next.trayPinned;
    record->settings = next;
    if (changed) ++record->servicesGeneration;
  }
  // Rung only once the new record is in place and its lock released, since the widget task it
  // wakes reads the settings at once.
  app.dataChanged();
  if (promote) (void)app.deps.integration.promoteTrayIcon(next.trayPinned);  // its outcome does not matter here

  {
    const auto stored = app.snapshots.lock();
    // Sorted on every save, because the favourites can change without the services changing.
    // Erasing afterwards keeps the order of what remains.
    sortByFavourites(*stored, next.favourites);
    if (changed) {
      std::erase_if(*stored, [&](const Snapshot& s) {
        return std::find(next.enabled.begin(), next.enabled.end(), s.id) == next.enabled.end();
      });
    }
  }
  if (changed) {
    // Cleared before the refresh starts: with a recent time still stored, that refresh could be
    // debounced away.
    app.lastRefresh.set(std::nullopt);
    startRefresh(app);
  }

  // Copied after the sort and the erasing, so the tray and the page get the same list.
  const std::vector<Snapshot> list = app.snapshotsCopy();
  updateTray(app, list);
  app.sendSnapshots(list);
  return settingsToJson(next);
}

namespace {

// One row per command: its name and what it does with the arguments and the reply. Commands answered from
// the stored state reply at once; the others run as tasks.
using Handler = void (*)(AppState& app, const Json& args, Reply& reply);
struct CommandRow {
  std::string_view name;
  Handler handler;
};

// The member `name` of an object argument, or nothing.
const Json* member(const Json& args, const char* name) {
  // The pointer leads into `args` and must not outlive it, so handlers that start a task copy the
  // number out first. A member that is present but null gives a pointer to a null value, not
  // nullptr; the theme command relies on the difference.
  if (!args.is_object()) return nullptr;
  const auto it = args.find(name);
  return it == args.end() ? nullptr : &*it;
}

void getSnapshotsCommand(AppState& app, const Json&, Reply& reply) { reply(snapshotsJson(app.snapshotsCopy())); }

void getSettingsCommand(AppState& app, const Json&, Reply& reply) { reply(settingsToJson(app.settingsCopy())); }

// Saves come one after another (the page saves on every press, each arrow-key step through a radio group
// included) and must land in the order they were sent: they join one queue that a single task drains.
void saveSettingsRow(AppState& app, const Json& args, Reply& reply) {
  if (!member(args, "settings")) return reply(CommandError{"argumento ausente: settings"});
  bool startDrain = false;
  {
    const auto pending = app.pendingSaves.lock();
    // `args` and `reply` are copied, since the caller's references are gone when the task gets
    // here. A save that throws becomes an error reply, and the loop goes on to the next one.
    pending->queue.push_back([&app, args, reply] { reply(resultOf([&] { return saveSettingsCommand(app, args); })); });
    // `exchange` gives the old flag: the first save finds false and starts the task, and a second
    // one arriving meanwhile finds true and is only queued.
    startDrain = !std::exchange(pending->draining, true);
  }
  if (!startDrain) return;
  app.tasks.spawn([&app](std::stop_token) {
    for (;;) {
      std::function<void()> next;
      {
        const auto pending = app.pendingSaves.lock();
        // Finding the queue empty and clearing the flag happen under one lock. A save arriving at
        // that moment is either seen here or finds the flag false and starts a task of its own, so
        // none is left behind.
        if (pending->queue.empty()) {
          pending->draining = false;
          return;
        }
        next = std::move(pending->queue.front());
        pending->queue.pop_front();
      }
      // Run with the lock released, so more saves can be queued while this one writes its file.
      next();
    }
  });
}

void refreshCommand(AppState& app, const Json&, Reply& reply) {
  // The answer waits for the refresh to return and carries the list it gave.
  runAsTask(app, std::move(reply), [&app] { return CommandResult{snapshotsJson(runRefresh(app))}; });
}

void detectSourcesCommand(AppState& app, const Json&, Reply& reply) {
  runAsTask(app, std::move(reply), [&app] { return CommandResult{toJson(detectSources(app.runtime().sharedSystem()))}; });
}

void fitPopoverCommand(AppState& app, const Json& args, Reply& reply) {
  const Json* height = member(args, "height");
  if (!height || !height->is_number()) return reply(CommandError{"argumento ausente ou inválido: height"});
  const double h = height->get<double>();
  runAsTask(app, std::move(reply), [&app, h] {
    // The null answer means that the resize was posted, not that it has happened.
    app.postToUi([h](AppState& state, UiHost& ui) { fitPopover(state, ui, h); });
    return CommandResult{Json(nullptr)};
  });
}

// The page's own window operations: hide the popover, set its theme.
void windowHideCommand(AppState& app, const Json&, Reply& reply) {
  app.host.runOnUiThread([](UiHost& ui) { ui.hidePopover(); });
  reply(Json(nullptr));
}

void windowSetThemeCommand(AppState& app, const Json& args, Reply& reply) {
  const Json* theme = member(args, "theme");
  std::optional<std::string> value;
  // Three outcomes: "light" or "dark" is passed on, an explicit null passes with no value, and a
  // missing member or anything else, such as "blue" or 3, is refused.
  if (theme && theme->is_string() && (*theme == "light" || *theme == "dark")) {
    value = theme->get<std::string>();
  } else if (!theme || !theme->is_null()) {
    return reply(CommandError{"argumento ausente ou inválido: theme"});
  }
  app.host.runOnUiThread([value](UiHost& ui) { ui.setPopoverTheme(value); });
  reply(Json(nullptr));
}

// The page drew what it had on loading: a host that waited to show the window until then shows it now.
void pageReadyCommand(AppState& app, const Json&, Reply& reply) {
  app.host.runOnUiThread([](UiHost& ui) { ui.popoverPageReady(); });
  reply(Json(nullptr));
}

// The popover's history view: 30 or 90 days of the history database, its size bounded there.
void getHistoryCommand(AppState& app, const Json& args, Reply& reply) {
  const Json* days = member(args, "days");
  // The type is checked before the value is read: 30 passes, while 30.0 is a floating-point number
  // in JSON terms and is refused.
  if (!days || !days->is_number_integer() || (days->get<int>() != 30 && days->get<int>() != 90)) {
    return reply(CommandError{"argumento ausente ou inválido: days (30 ou 90)"});
  }
  const int count = days->get<int>();
  runAsTask(app, std::move(reply), [&app, count] {
    history::Store* store = app.runtime().history();
    // History that cannot be shown is still a normal answer, with `available` false and a message,
    // not a command error.
    const auto off = [](std::string message) {
      Json out = Json::object();
      out["available"] = false;
      out["message"] = std::move(message);
      return CommandResult{std::move(out)};
    };
    if (!store) return off("O histórico está desligado (METERLY_HISTORY=off).");
    // One reading of the clock serves both the local day and the view, so the two cannot fall on
    // different sides of midnight.
    const std::int64_t now =
        std::chrono::floor<std::chrono::seconds>(app.runtime().clock().utcNow()).time_since_epoch().count();
    LocalTimeConverter local;
    // Only the store's two exceptions become an `off` answer; others reach resultOf and become an
    // error reply.
    try {
      Json view = history::historyView(*store, local.localDay(now), count, now);
      if (auto notice = store->takeNotice()) view["message"] = *notice;
      return CommandResult{std::move(view)};
    } catch (const LedgerStoreBusy&) {
      return off("O histórico está ocupado por outro processo do Meterly; tente de novo em instantes.");
    } catch (const LedgerStoreUnavailable& e) {
      return off(e.what());
    }
  });
}

void quitCommand(AppState& app, const Json&, Reply& reply) {
  app.host.runOnUiThread([](UiHost& ui) { ui.exit(0); });
  reply(Json(nullptr));
}

// The names are compared whole with what the page sends. `save_settings` must lead to the queueing
// handler, since calling saveSettingsCommand directly would lose the order of saves.
constexpr CommandRow kCommands[] = {
    {"get_snapshots", getSnapshotsCommand},
    {"get_settings", getSettingsCommand},
    {"save_settings", saveSettingsRow},
    {"refresh", refreshCommand},
    {"detect_sources", detectSourcesCommand},
    {"fit_popover", fitPopoverCommand},
    {"window_hide", windowHideCommand},
    {"window_set_theme", windowSetThemeCommand},
    {"page_ready", pageReadyCommand},
    {"get_history", getHistoryCommand},
    {"quit", quitCommand},
    {"check_update", checkUpdateCommand},
    {"install_update", installUpdateCommand},
    {"update_status", updateStatusCommand},
};

}  // namespace

void invokeCommand(AppState& app, std::string_view name, const Json& args, Reply reply) {
  // Answered exactly once, whatever a handler throws before or after it handed its reply on.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  Reply once = [answered, reply = std::move(reply)](CommandResult result) {
    // The first caller swaps false for true and replies; a later one gets true back and its result
    // is dropped.
    if (!answered->exchange(true)) reply(std::move(result));
  };
  // Handlers may move their reply away, so they get a copy. `once` stays usable for the failure
  // below, and both share the same flag.
  Reply handed = once;
  const CommandResult failure = resultOf([&]() -> CommandResult {
    for (const auto& row : kCommands) {
      if (row.name == name) {
        row.handler(app, args, handed);
        // Only marks that the handler returned without throwing; this null is never sent.
        return Json(nullptr);
      }
    }
    return CommandError{"comando desconhecido: " + std::string(name)};
  });
  if (const auto* error = std::get_if<CommandError>(&failure)) once(*error);
}

std::optional<PageMessage> readPageMessage(std::string_view text) {
  const Json message = parseJsonDocument(text);
  if (!message.is_object()) return std::nullopt;
  PageMessage out;
  // Taken before the command is checked, so a refusal can still be matched to its call: id 7 with
  // a list as `args` returns id 7 and no command, while id 7 with "quit" and no `args` returns the
  // command with an empty object.
  if (const auto id = message.find("id"); id != message.end()) out.id = *id;
  const auto command = message.find("command");
  const auto args = message.find("args");
  if (command == message.end() || !command->is_string() || (args != message.end() && !args->is_object())) return out;
  out.command = command->get<std::string>();
  if (args != message.end()) out.args = *args;
  return out;
}

}  // namespace meterly::shell
