#include "app_state.hpp"

namespace meterly::shell {

AppState::AppState(Host& h, ShellDeps d, Settings s)
    : host(h), deps(std::move(d)), settings(SettingsRecord{std::move(s), 0}) {
  liveness->app = this;
}

AppState::~AppState() {
  {
    std::lock_guard lock(liveness->mutex);
    liveness->app = nullptr;
  }
  tasks.stopAll();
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
