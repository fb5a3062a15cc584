/*
 * Ties the shell's background work to one AppState: the tasks capture it by reference, so it must
 * stay alive until stopShell has joined them.
 */
#include "setup.hpp"

#include "app_state.hpp"
#include "refresh.hpp"
#include "updates.hpp"
#include "widget_task.hpp"

namespace meterly::shell {

void connectLogsReadHook(AppState& app) {
  // Captures the liveness record instead of app and holds its mutex throughout the call, so app
  // cannot be cleared under that mutex midway.
  app.runtime().logsReadHook().set([live = app.liveness] {
    std::lock_guard lock(live->mutex);
    if (live->app) takeLatestTokens(*live->app);
  });
}

void startShell(AppState& app) {
  connectLogsReadHook(app);
  app.tasks.spawn([&app](std::stop_token stop) { runWidgetTask(app, stop); });
  app.tasks.spawn([&app](std::stop_token stop) {
    runPromotionRetries([&app, stop](std::chrono::seconds wait) { return app.deps.sleep(wait, stop); },
                        [&app] { return app.settingsCopy().trayPinned; }, app.deps.integration);
  });
  app.tasks.spawn([&app](std::stop_token stop) { updateLoop(app, stop); });
  app.tasks.spawn([&app](std::stop_token stop) { refreshLoop(app, stop); });
}

void stopShell(AppState& app) {
  app.runtime().logsReadHook().clear();
  // Later spawns are refused, so startShell cannot restart the same app.
  app.tasks.stopAll();
}

}  // namespace meterly::shell
