#pragma once
// The updater: reads the release manifest, tells whether it names a newer version for this platform,
// downloads that package, checks its signature and installs it.
//
// The manifest is a JSON object {version, notes, pub_date, platforms: {KEY: {url, signature}}}; `signature`
// is the base64 of the package's signature file (see signature.hpp). Only a strictly newer version counts.
// The manifest is signed too: its signature file lies beside it (the manifest's address plus ".minisig"),
// with the trusted comment "meterly manifest VERSION", and nothing in it is trusted before that verifies.
// A package's trusted comment names what it was signed for, "meterly VERSION PLATFORM FILE", and must
// name the version offered, this platform and the file the entry's address names.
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

// What the manifest's text says for this configuration (its signature aside).
CheckResult readManifest(std::string_view text, const UpdaterConfig& config);

// The trusted comments a release signs with.
std::string manifestComment(std::string_view version);
std::string packageComment(std::string_view version, std::string_view platform, std::string_view file);

// The manifest, read only once its signature file verifies with the configured key and names its version.
CheckResult readSignedManifest(std::string_view text, std::string_view signatureFile, const UpdaterConfig& config);

// Whether the bytes are a program for that platform: an x86-64 ELF for "linux-x86_64", a 64-bit PE for
// "windows-x86_64" (the installer). Nothing when they are; otherwise why not, for the user.
std::optional<std::string> checkProgramKind(std::string_view bytes, std::string_view platform);

// Fetches the manifest (no redirects, the client's time-out, at most maxManifestBytes) and reads it.
CheckResult checkForUpdate(HttpClient& client, const UpdaterConfig& config);

// A package that verified: its version, the file name its address gave, and its bytes, kept in memory so
// that what is installed is exactly what verified.
struct VerifiedPackage {
  std::string version;
  std::string fileName;
  std::string bytes;
};

// Downloads the release's package and verifies it against the configured key, the trusted comment against
// the release (version, platform, file) and the bytes as a program for this platform.
std::variant<VerifiedPackage, UpdateError> downloadPackage(HttpClient& client, const UpdaterConfig& config,
                                                          const Release& release);

// What the program does once a package is installed.
struct Installed {
  // Linux: the replaced executable, to be started in place of this process. Windows: nothing; the installer
  // closes this process itself and starts the new build.
  std::optional<std::filesystem::path> restartWith;
  // Linux: the old program, kept beside the new one until the new one has started.
  std::optional<std::filesystem::path> previous;
};
using InstallResult = std::variant<Installed, UpdateError>;

// Installs a verified package for the running executable. Linux: when the executable's folder belongs to
// the user (a system installation is left to the package manager), the package is written beside it in a
// file of its own (created exclusively, with the old program's mode), must answer `--version` with the
// version offered, and then takes the program's name in one rename; the old program is kept as
// `previousProgramPath`. Windows: the installer is written to `config.downloadDir` and runs in passive mode.
InstallResult installPackage(const VerifiedPackage& package, const std::filesystem::path& runningExecutable,
                             const UpdaterConfig& config);

// Where the old program waits beside the new one until the new one has started (Linux).
std::filesystem::path previousProgramPath(const std::filesystem::path& executable);

// Puts the old program back when the new one could not be started. Nothing when it is back; else why not.
std::optional<std::string> restorePreviousProgram(const Installed& installed);

// At the start of a program that runs: the old program an update kept is no longer needed, and the files of
// an update that was killed part way (their writer is gone) are removed.
void cleanUpAfterUpdate(const std::filesystem::path& runningExecutable);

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
