#include "app_state.hpp"

namespace meterly::shell {

AppState::AppState(Host& h, ShellDeps d, Settings s) : host(h), deps(std::move(d)), settings(std::move(s)) {
  liveness->app = this;
}

AppState::~AppState() {
  {
    std::lock_guard lock(liveness->mutex);
    liveness->app = nullptr;
  }
  tasks.stopAll();
}

Settings AppState::settingsCopy() const {
  std::lock_guard lock(settingsMutex);
  return settings;
}

std::vector<Snapshot> AppState::snapshotsCopy() const {
  std::lock_guard lock(snapshotsMutex);
  return snapshots;
}

unsigned AppState::alertLevelNow() const {
  std::lock_guard lock(alertMutex);
  return alertLevel;
}

void AppState::sendEvent(const std::string& event, Json payload) {
  host.runOnUiThread([&h = host, event, payload = std::move(payload)] { h.emit(event, payload); });
}

void AppState::sendSnapshots(const std::vector<Snapshot>& list) {
  Json payload = Json::array();
  for (const auto& s : list) payload.push_back(toJson(s));
  sendEvent("snapshots-updated", std::move(payload));
}

}  // namespace meterly::shell
