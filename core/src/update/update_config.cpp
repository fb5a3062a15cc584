/*
 * Gathers the updater's settings from build-time values; an update address in the environment
 * takes precedence over the built-in one.
 */
#include "update/updater.hpp"
#include "util/version.hpp"

namespace meterly::update {

UpdaterConfig updaterConfigFromBuild(platform::System& system) {
  UpdaterConfig config;
  config.manifestUrl = system.env("METERLY_UPDATE_URL").value_or(METERLY_UPDATE_URL);
  config.publicKey = METERLY_UPDATE_PUBLIC_KEY;
#if METERLY_UPDATE_KEY_FROM_ENV
  if (auto key = system.env("METERLY_UPDATE_PUBLIC_KEY")) config.publicKey = *key;
#endif
  config.currentVersion = std::string(kVersion);
  // An empty path stands for "no folder"; downloadPackage turns it into an error.
  config.downloadDir = defaultDownloadDir(system).value_or(std::filesystem::path());
  return config;
}

}  // namespace meterly::update
