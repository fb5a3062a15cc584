#pragma once
// The application's use of the updater: the update loop, announcing what it finds, and the three update
// commands.
#include <memory>
#include <stop_token>

#include "command_reply.hpp"
#include "update/updater.hpp"

namespace meterly::shell {

class AppState;
struct UpdateInfo;

// The updater as the shell uses it; tests hand in a stand-in.
class UpdateService {
 public:
  virtual ~UpdateService() = default;
  virtual update::CheckResult check() = 0;
  // Downloads, verifies and installs the release.
  virtual update::InstallResult install(const update::Release& release) = 0;
};

// The real updater with this build's configuration, over the shared HTTPS client.
std::shared_ptr<UpdateService> makeUpdateService(std::shared_ptr<HttpClient> client, update::UpdaterConfig config,
                                                 std::filesystem::path runningExecutable);

// What every text of a failed install check says.
inline constexpr const char* kNoUpdateFound = "Nenhuma atualização encontrada.";
// How long the loop waits after a check before the next one.
inline constexpr std::chrono::hours kUpdateInterval{6};

// Checks at once, then 6 hours after each check ends; what it finds is announced, errors are dropped.
void updateLoop(AppState& app, std::stop_token stop);

// Stores the update as the available one and tells the popover.
void announceUpdate(AppState& app, const update::Release& release);

void checkUpdateCommand(AppState& app, const Json& args, Reply& reply);
void installUpdateCommand(AppState& app, const Json& args, Reply& reply);
void updateStatusCommand(AppState& app, const Json& args, Reply& reply);

Json toJson(const UpdateInfo& info);

}  // namespace meterly::shell
