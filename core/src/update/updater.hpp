#pragma once
// The updater: reads the release manifest, tells whether it names a newer version for this platform,
// downloads that package, checks its signature and installs it.
//
// The manifest is a JSON object {version, notes, pub_date, platforms: {KEY: {url, signature}}}; `signature`
// is the base64 of the package's signature file (see signature.hpp). Only a strictly newer version counts.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/http.hpp"
#include "platform/system.hpp"

namespace meterly::update {

// This build's manifest key: "windows-x86_64" or "linux-x86_64".
std::string_view platformKey();

struct UpdaterConfig {
  std::string manifestUrl;       // https only
  std::string publicKey;         // the base64 of the key file
  std::string currentVersion;
  std::string platform{platformKey()};
  std::filesystem::path downloadDir;  // under the user's cache folder
  std::size_t maxManifestBytes = 1u << 20;
  std::size_t maxPackageBytes = 256u << 20;
  std::chrono::milliseconds packageTimeout = std::chrono::minutes(5);
};

// A newer release for this platform, as the manifest names it.
struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;  // the signature file's text
  bool operator==(const Release&) const = default;
};
struct NoUpdate {
  bool operator==(const NoUpdate&) const = default;
};
// Why a step failed, in Portuguese, for the user.
struct UpdateError {
  std::string message;
  bool operator==(const UpdateError&) const = default;
};
using CheckResult = std::variant<NoUpdate, Release, UpdateError>;

// Compares two semantic versions (MAJOR.MINOR.PATCH, an optional pre-release after "-", build metadata after
// "+" ignored; a pre-release sorts below its release). Nothing when either is not such a version.
std::optional<int> compareVersions(std::string_view a, std::string_view b);

// What the manifest's text says for this configuration.
CheckResult readManifest(std::string_view text, const UpdaterConfig& config);

// Fetches the manifest (no redirects, the client's time-out, at most maxManifestBytes) and reads it.
CheckResult checkForUpdate(HttpClient& client, const UpdaterConfig& config);

// Downloads the release's package into downloadDir and verifies it against the configured key. The verified
// file's path; a package that fails verification is deleted.
std::variant<std::filesystem::path, UpdateError> downloadPackage(HttpClient& client, const UpdaterConfig& config,
                                                                 const Release& release);

// What the program does once a package is installed.
struct Installed {
  // Linux: the replaced executable, to be started in place of this process. Windows: nothing; the installer
  // closes this process itself and starts the new build.
  std::optional<std::filesystem::path> restartWith;
};
using InstallResult = std::variant<Installed, UpdateError>;

// Installs a verified package for the running executable: Windows runs the installer in passive mode; Linux
// replaces the executable when its folder belongs to the user, and refuses a system installation.
InstallResult installPackage(const std::filesystem::path& package, const std::filesystem::path& runningExecutable);

// The folder packages are downloaded to: the user's cache folder ("%LOCALAPPDATA%\Meterly\updates",
// "$XDG_CACHE_HOME/meterly/updates" or "~/.cache/meterly/updates").
std::optional<std::filesystem::path> defaultDownloadDir(platform::System& system);

}  // namespace meterly::update

namespace meterly::update {

// This build's configuration: the built-in manifest address (METERLY_UPDATE_URL in the environment replaces
// it; only https is ever fetched), the built-in key (replaced by METERLY_UPDATE_PUBLIC_KEY only in test
// builds), the program's version and the cache folder.
UpdaterConfig updaterConfigFromBuild(platform::System& system);

}  // namespace meterly::update
