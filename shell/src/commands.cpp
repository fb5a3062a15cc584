#include "commands.hpp"

#include <algorithm>

#include "app_state.hpp"
#include "discovery/sources.hpp"
#include "refresh.hpp"
#include "tray_summary.hpp"

namespace meterly::shell {
namespace {

Json snapshotsJson(const std::vector<Snapshot>& list) {
  Json out = Json::array();
  for (const auto& s : list) out.push_back(toJson(s));
  return out;
}

bool servicesDiffer(const Settings& before, const Settings& after) {
  // Order matters for `enabled`: the same members in another order count as a change.
  return before.enabled != after.enabled || before.sources != after.sources;
}

void runAsTask(AppState& app, Reply reply, std::function<CommandResult()> work) {
  app.tasks.spawn([reply = std::move(reply), work = std::move(work)](std::stop_token) {
    CommandResult result = CommandError{"falha inesperada"};
    try {
      result = work();
    } catch (const std::exception& e) {
      result = CommandError{e.what()};
    }
    reply(std::move(result));
  });
}

}  // namespace

std::vector<std::string_view> commandNames() {
  return {"get_snapshots", "get_settings",  "save_settings",    "refresh", "detect_sources",
          "fit_popover",   "window_hide",   "window_set_theme", "quit"};
}

CommandResult saveSettingsCommand(AppState& app, const Json& args) {
  const auto member = args.is_object() ? args.find("settings") : args.end();
  if (!args.is_object() || member == args.end()) return CommandError{"argumento ausente: settings"};
  std::optional<Settings> record = settingsFromJson(*member);
  if (!record) return CommandError{"configurações inválidas"};
  Settings next = std::move(*record);
  next.pinned.reset();

  if (auto error = app.deps.store.saveSettings(next)) return CommandError{*error};

  bool changed = false;
  bool promote = false;
  {
    std::lock_guard lock(app.settingsMutex);
    changed = servicesDiffer(app.settings, next);
    promote = app.settings.trayPinned != next.trayPinned;
    app.settings = next;
    if (changed) ++app.servicesGeneration;
  }
  if (promote) (void)app.deps.integration.promoteTrayIcon(next.trayPinned);  // its outcome does not matter here

  {
    std::lock_guard lock(app.snapshotsMutex);
    sortByFavourites(app.snapshots, next.favorites);
    if (changed) {
      std::erase_if(app.snapshots, [&](const Snapshot& s) {
        return std::find(next.enabled.begin(), next.enabled.end(), s.id) == next.enabled.end();
      });
    }
  }
  if (changed) {
    {
      std::lock_guard lock(app.lastRefreshMutex);
      app.lastRefresh.reset();
    }
    startRefresh(app);
  }

  const std::vector<Snapshot> list = app.snapshotsCopy();
  updateTray(app, list);
  app.sendSnapshots(list);
  return settingsToJson(next);
}

void invokeCommand(AppState& app, std::string_view name, const Json& args, Reply reply) {
  if (name == "get_snapshots") {
    reply(snapshotsJson(app.snapshotsCopy()));
  } else if (name == "get_settings") {
    reply(settingsToJson(app.settingsCopy()));
  } else if (name == "save_settings") {
    if (!args.is_object() || !args.contains("settings")) {
      reply(CommandError{"argumento ausente: settings"});
      return;
    }
    runAsTask(app, std::move(reply), [&app, args] { return saveSettingsCommand(app, args); });
  } else if (name == "refresh") {
    runAsTask(app, std::move(reply), [&app] { return CommandResult{snapshotsJson(runRefresh(app))}; });
  } else if (name == "detect_sources") {
    runAsTask(app, std::move(reply), [&app] {
      return CommandResult{toJson(detect_sources(app.deps.system))};
    });
  } else if (name == "fit_popover") {
    const auto height = args.is_object() ? args.find("height") : args.end();
    if (!args.is_object() || height == args.end() || !height->is_number()) {
      reply(CommandError{"argumento ausente ou inválido: height"});
      return;
    }
    const double h = height->get<double>();
    runAsTask(app, std::move(reply), [&app, h] {
      app.host.runOnUiThread([&host = app.host, h] { host.fitPopover(h); });
      return CommandResult{Json(nullptr)};
    });
  } else if (name == "window_hide") {
    // The page's own window operations: hide the popover, set its theme.
    app.host.runOnUiThread([&host = app.host] { host.hidePopover(); });
    reply(Json(nullptr));
  } else if (name == "window_set_theme") {
    const auto theme = args.is_object() ? args.find("theme") : args.end();
    std::optional<std::string> value;
    if (theme != args.end() && theme->is_string() && (*theme == "light" || *theme == "dark")) {
      value = theme->get<std::string>();
    } else if (theme == args.end() || !theme->is_null()) {
      reply(CommandError{"argumento ausente ou inválido: theme"});
      return;
    }
    app.host.runOnUiThread([&host = app.host, value] { host.setPopoverTheme(value); });
    reply(Json(nullptr));
  } else if (name == "quit") {
    app.host.runOnUiThread([&host = app.host] { host.exit(0); });
    reply(Json(nullptr));
  } else {
    reply(CommandError{"comando desconhecido: " + std::string(name)});
  }
}

}  // namespace meterly::shell
