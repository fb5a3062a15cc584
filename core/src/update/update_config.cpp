#include "update/updater.hpp"
#include "util/version.hpp"

namespace meterly::update {

UpdaterConfig updaterConfigFromBuild(platform::System& system) {
  UpdaterConfig config;
  config.manifestUrl = system.env("METERLY_UPDATE_URL").value_or(METERLY_UPDATE_URL);
  config.publicKey = METERLY_UPDATE_PUBLIC_KEY;
  config.currentVersion = std::string(kVersion);
#if METERLY_UPDATE_KEY_FROM_ENV
  // Test builds only: a key the tests made, and the version to update from (an older copy of this build).
  if (auto key = system.env("METERLY_UPDATE_PUBLIC_KEY")) config.publicKey = *key;
  if (auto installed = system.env("METERLY_TEST_INSTALLED_VERSION"); installed && !installed->empty()) {
    config.currentVersion = *installed;
  }
#endif
  config.downloadDir = defaultDownloadDir(system).value_or(std::filesystem::path());
  return config;
}

}  // namespace meterly::update
