#include "app_state.hpp"

namespace meterly::shell {

AppState::AppState(Host& h, ShellDeps d, Settings s)
    : host(h), deps(std::move(d)), settings(SettingsRecord{std::move(s), 0}) {
  liveness->app = this;
}

AppState::~AppState() {
  {
    // Waits for a hook or a piece of UI work that is running; later ones find the state gone.
    std::lock_guard lock(liveness->mutex);
    liveness->app = nullptr;
  }
  tasks.stopAll();
}

void AppState::sendEvent(const std::string& event, Json payload) {
  host.runOnUiThread([event, payload = std::move(payload)](UiHost& ui) { ui.emit(event, payload); });
}

void AppState::sendSnapshots(const std::vector<Snapshot>& list) {
  dataChanged();
  Json payload = Json::array();
  for (const auto& s : list) payload.push_back(toJson(s));
  postLatest(snapshotsMailbox, [&payload](Json& slot) { slot = std::move(payload); }, [](AppState& app, UiHost& ui) {
    if (auto latest = app.snapshotsMailbox.take()) ui.emit("snapshots-updated", *latest);
  });
}

}  // namespace meterly::shell
