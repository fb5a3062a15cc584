/*
 * Finds newer releases of the app, tells the page about them and installs one on request. A
 * background loop and the page's check command both ask the update service and pass a found
 * release to the same step, which stores its version and notes in the shared state and sends an
 * event. The install command makes its own check, then downloads, installs and asks the UI thread
 * to restart. The status command only reads what was stored.
 */
#include "updates.hpp"

#include "app_state.hpp"
#include "platform/diagnostic_log.hpp"
#include "util/text.hpp"

namespace meterly::shell {

namespace {

class RealUpdateService final : public UpdateService {
 public:
  RealUpdateService(std::shared_ptr<HttpClient> client, update::UpdaterConfig config, std::filesystem::path exe)
      : client_(std::move(client)), config_(std::move(config)), exe_(std::move(exe)) {}

  update::CheckResult check() override { return update::checkForUpdate(*client_, config_); }

  update::InstallResult install(const update::Release& release) override {
    auto package = update::downloadPackage(*client_, config_, release);
    // A failed download ends here, so installPackage runs only with a package that downloadPackage
    // returned.
    if (auto* error = std::get_if<update::UpdateError>(&package)) return *error;
    return update::installPackage(std::get<update::VerifiedPackage>(package), exe_, config_);
  }

 private:
  std::shared_ptr<HttpClient> client_;
  update::UpdaterConfig config_;
  std::filesystem::path exe_;
};

UpdateInfo infoOf(const update::Release& release) { return UpdateInfo{release.version, release.notes}; }

// The updater of this state, or the answer that there is none.
UpdateService* serviceOf(AppState& app, Reply& reply) {
  // Without an updater the reply is answered here, so a caller that gets null must return without
  // using it again.
  if (!app.deps.updates) reply(CommandError{"As atualizações não estão disponíveis nesta compilação."});
  return app.deps.updates.get();
}

}  // namespace

std::shared_ptr<UpdateService> makeUpdateService(std::shared_ptr<HttpClient> client, update::UpdaterConfig config,
                                                 std::filesystem::path runningExecutable) {
  return std::make_shared<RealUpdateService>(std::move(client), std::move(config), std::move(runningExecutable));
}

Json toJson(const UpdateInfo& info) {
  return Json{{"version", info.version}, {"notes", info.notes ? Json(*info.notes) : Json(nullptr)}};
}

// The info is stored before the event goes out, so a page that asks for the status on hearing it
// finds this release.
void announceUpdate(AppState& app, const update::Release& release) {
  const UpdateInfo info = infoOf(release);
  *app.availableUpdate.lock() = info;
  app.sendEvent("update-available", toJson(info));
}

void updateLoop(AppState& app, std::stop_token stop) {
  if (!app.deps.updates) return;
  do {
    // An error result is dropped without a message and a throw loses only this pass; either way
    // the next check comes after kUpdateInterval.
    runOnePass([&] {
      const auto found = app.deps.updates->check();
      if (const auto* release = std::get_if<update::Release>(&found)) announceUpdate(app, *release);
    });
  } while (app.deps.sleep(kUpdateInterval, stop));
}

void checkUpdateCommand(AppState& app, const Json&, Reply& reply) {
  UpdateService* service = serviceOf(app, reply);
  if (!service) return;
  runAsTask(app, std::move(reply), [&app, service]() -> CommandResult {
    const auto found = service->check();
    if (const auto* release = std::get_if<update::Release>(&found)) {
      announceUpdate(app, *release);
      return toJson(infoOf(*release));
    }
    // Unlike the loop, this command hands the check's error to the page; null means that no
    // release was found.
    if (const auto* error = std::get_if<update::UpdateError>(&found)) return CommandError{error->message};
    return Json(nullptr);  // an update stored earlier stays stored
  });
}

void installUpdateCommand(AppState& app, const Json&, Reply& reply) {
  UpdateService* service = serviceOf(app, reply);
  if (!service) return;
  runAsTask(app, std::move(reply), [&app, service]() -> CommandResult {
    // The stored info has only version and notes, while install needs the whole release, so it is
    // looked up again and may be newer than the one announced.
    const auto found = service->check();
    const auto* release = std::get_if<update::Release>(&found);
    // A failed check and a check without a release get the same answer here.
    if (!release) return CommandError{kNoUpdateFound};
    auto installed = service->install(*release);
    if (const auto* error = std::get_if<update::UpdateError>(&installed)) return CommandError{error->message};
    // Copied into the lambda because it may run after this task's result is gone.
    const auto restartWith = std::get<update::Installed>(installed).restartWith;
    app.host.runOnUiThread([restartWith](UiHost& ui) { ui.restart(restartWith); });
    return Json(nullptr);
  });
}

void updateStatusCommand(AppState& app, const Json&, Reply& reply) {
  const auto available = app.availableUpdate.copy();
  // The diagnostic log's file, which the settings view names.
  const auto log = platform::diagnosticLog();
  // The system the app runs on, for the page's words (what starts with the system, where logins are found).
#ifdef _WIN32
  constexpr const char* system = "windows";
#else
  constexpr const char* system = "linux";
#endif
  reply(Json{{"current", std::string(kAppVersion)},
             {"platform", system},
             {"seeThrough", app.host.popoverSeeThrough()},
             {"available", available ? toJson(*available) : Json(nullptr)},
             {"logFile", log ? Json(pathToUtf8(log->file())) : Json(nullptr)}});
}

}  // namespace meterly::shell
