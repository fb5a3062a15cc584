/*
 * Finds out whether a signed manifest offers a newer version, and fetches the package it names.
 * checkForUpdate downloads the manifest and its signature, and readSignedManifest verifies the
 * text before reading it into a Release. The caller hands that Release to downloadPackage, which
 * checks the signature, the signed comment and the program header before giving the bytes back.
 * The key is parsed from the configuration at each stage, so no verified state is shared between
 * calls. Failures come back as UpdateError values inside the result variants.
 */
#include "update/updater.hpp"

#include <charconv>
#include <system_error>
#include <vector>

#include "platform/files.hpp"
#include "update/signature.hpp"
#include "util/base64url.hpp"
#include "util/json_types.hpp"
#include "util/text.hpp"

namespace meterly::update {

namespace {

// The pre-release parts are views into the parsed text, so a Version must not outlive that text.
struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string_view> pre;  // empty for a release
};

bool isNumeric(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// A number without leading zeros, as versions write them.
std::optional<std::uint64_t> number(std::string_view s) {
  // "0" passes and "01" does not; comparePre relies on this when it compares lengths.
  if (!isNumeric(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // A value above the 64-bit range is refused here instead of wrapping round.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Gives at least one part, and keeps empty ones: "1..2" becomes "1", "" and "2". Callers reject
// the empty parts through number or identifierChars.
std::vector<std::string_view> split(std::string_view s, char by) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = s.find(by);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

bool identifierChars(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") ==
                           std::string_view::npos;
}

// Build metadata is cut off first because it may hold a dash: "1.0.0+a-b" has no pre-release.
// After that the first dash starts the pre-release and later ones belong to it, so "1.2.3-rc-1"
// has the single identifier "rc-1".
std::optional<Version> parseVersion(std::string_view text) {
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    for (const auto part : split(text.substr(plus + 1), '.')) {
      if (!identifierChars(part)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  Version v;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = split(text.substr(dash + 1), '.');
    for (const auto part : v.pre) {
      if (!identifierChars(part) || (isNumeric(part) && !number(part))) return std::nullopt;
    }
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  const auto a = number(core[0]), b = number(core[1]), c = number(core[2]);
  if (!a || !b || !c) return std::nullopt;
  v.major = *a;
  v.minor = *b;
  v.patch = *c;
  return v;
}

int comparePre(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool an = isNumeric(a[i]), bn = isNumeric(b[i]);
    // With two numbers the shorter is the smaller, so 9 sorts below 10, where a text comparison
    // would put it above.
    if (an && bn) {
      // Equal-length digit strings without leading zeros compare as numbers do.
      if (a[i].size() != b[i].size()) return a[i].size() < b[i].size() ? -1 : 1;
    } else if (an != bn) {
      // A numeric identifier sorts below one with letters: 1.0.0-1 comes before 1.0.0-alpha.
      return an ? -1 : 1;
    }
    if (const int c = a[i].compare(b[i]); c != 0) return c < 0 ? -1 : 1;
  }
  // All shared identifiers are equal, so the longer list wins: alpha comes before alpha.1.
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The pointer leads into `object` and is valid while that document lives. Callers make sure they
// pass a JSON object.
const Json* member(const Json& object, const char* name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

UpdateError invalidManifest(std::string_view why) {
  return UpdateError{"O manifesto de atualização é inválido: " + std::string(why) + "."};
}

// The last segment of an address's path: the name the release gave the file.
std::string lastSegment(std::string_view url) {
  // The query and fragment go first, so a slash inside them is not taken for the path's:
  // "/a/app.exe?x=/y" gives "app.exe". A path ending in a slash gives an empty name, which
  // downloadPackage refuses.
  url = url.substr(0, url.find_first_of("?#"));
  const auto slash = url.rfind('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

}  // namespace

std::optional<int> compareVersions(std::string_view a, std::string_view b) {
  const auto x = parseVersion(a), y = parseVersion(b);
  if (!x || !y) return std::nullopt;
  if (x->major != y->major) return x->major < y->major ? -1 : 1;
  if (x->minor != y->minor) return x->minor < y->minor ? -1 : 1;
  if (x->patch != y->patch) return x->patch < y->patch ? -1 : 1;
  return comparePre(x->pre, y->pre);
}

namespace {

// What a parsed manifest says for this configuration.
CheckResult readManifestDocument(const Json& doc, const UpdaterConfig& config) {
  if (!doc.is_object()) return invalidManifest("não é um objeto JSON");
  const Json* version = member(doc, "version");
  if (!version || !version->is_string()) return invalidManifest("falta a versão");
  const auto name = version->get<std::string>();
  const Json* notes = member(doc, "notes");
  // Notes and date may be absent or null. The date is checked for its type but not carried into
  // the Release.
  if (notes && !notes->is_string() && !notes->is_null()) return invalidManifest("as notas não são um texto");
  const Json* date = member(doc, "pub_date");
  if (date && !date->is_string() && !date->is_null()) return invalidManifest("a data não é um texto");
  const Json* platforms = member(doc, "platforms");
  if (!platforms || !platforms->is_object()) return invalidManifest("faltam as plataformas");
  const auto order = compareVersions(name, config.currentVersion);
  if (!order) return invalidManifest("a versão \"" + name + "\" não é uma versão semântica");
  // Decided before the platform entry is looked up, so a program that is up to date gets NoUpdate
  // even when the manifest has no package for its system.
  if (*order <= 0) return NoUpdate{};
  const Json* entry = member(*platforms, config.platform.c_str());
  if (!entry) return UpdateError{"A versão " + name + " não tem pacote para este sistema (" + config.platform + ")."};
  const Json* url = entry->is_object() ? member(*entry, "url") : nullptr;
  const Json* signature = entry->is_object() ? member(*entry, "signature") : nullptr;
  // An entry that is not an object left both pointers null above, so it ends here as well.
  if (!url || !url->is_string() || !signature || !signature->is_string()) {
    return invalidManifest("o pacote de " + config.platform + " não tem endereço e assinatura");
  }
  Release release;
  release.version = name;
  if (notes && notes->is_string()) release.notes = notes->get<std::string>();
  release.url = url->get<std::string>();
  if (!release.url.starts_with("https://")) return invalidManifest("o endereço do pacote não é https");
  const auto signatureFile = decodeBase64(signature->get<std::string>());
  if (!signatureFile) return invalidManifest("a assinatura não está em base64");
  release.signature = *signatureFile;
  return release;
}

}  // namespace

// Checks no signature; checkForUpdate goes through readSignedManifest instead.
CheckResult readManifest(std::string_view text, const UpdaterConfig& config) {
  return readManifestDocument(parseJsonDocument(text), config);
}

// Compared byte for byte with the signed comment, for example "meterly manifest 1.4.0". Changing
// the wording makes manifests signed with the old one be refused.
std::string manifestComment(std::string_view version) { return "meterly manifest " + std::string(version); }

std::string packageComment(std::string_view version, std::string_view platform, std::string_view file) {
  return "meterly " + std::string(version) + " " + std::string(platform) + " " + std::string(file);
}

CheckResult readSignedManifest(std::string_view text, std::string_view signatureFile, const UpdaterConfig& config) {
  const auto key = parsePublicKey(config.publicKey);
  if (!key) return UpdateError{"A chave pública de atualização desta compilação é inválida."};
  // Nothing the manifest says is trusted before its signature verifies and names its version.
  std::string comment;
  if (auto why = verifySignature(text, signatureFile, *key, &comment)) {
    // The signature's reasons speak of a package; here the file is the manifest.
    std::string reason = *why;
    for (const auto& [from, to] : {std::pair<std::string_view, std::string_view>{"A assinatura do pacote", "a assinatura do manifesto"},
                                   {"O pacote foi assinado", "o manifesto foi assinado"},
                                   {"O comentário confiável", "o comentário confiável"}}) {
      // Turns "A assinatura do pacote não confere." into "a assinatura do manifesto não confere.";
      // a reason with none of these openings passes unchanged.
      if (reason.starts_with(from)) reason = std::string(to) + reason.substr(from.size());
    }
    return UpdateError{"O manifesto de atualização foi recusado: " + reason};
  }
  const Json doc = parseJsonDocument(text);
  const Json* version = doc.is_object() ? member(doc, "version") : nullptr;
  // Ties the signature to its purpose: a package's signature made with the same key carries a
  // different comment and fails here.
  if (!version || !version->is_string() || comment != manifestComment(version->get<std::string>())) {
    return invalidManifest("a assinatura não é a deste manifesto");
  }
  return readManifestDocument(doc, config);
}

std::optional<std::string> checkProgramKind(std::string_view bytes, std::string_view platform) {
  // These readers do no bounds check, so the size tests below must stay first in their && chains.
  // They assemble little-endian values by hand: bytes 64 86 give 0x8664.
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  const auto le16 = [&](std::size_t at) { return static_cast<unsigned>(byte(at) | byte(at + 1) << 8); };
  const auto le32 = [&](std::size_t at) { return static_cast<std::size_t>(le16(at)) | std::size_t{le16(at + 2)} << 16; };
  if (platform == "linux-x86_64") {
    // ELF, 64-bit, little-endian, an executable or a position-independent one, for x86-64.
    const bool elf = bytes.size() >= 64 && bytes.substr(0, 4) == "\x7f" "ELF" && byte(4) == 2 && byte(5) == 1 &&
                     (le16(16) == 2 || le16(16) == 3) && le16(18) == 0x3E;
    if (!elf) return "O arquivo da atualização não é um programa Linux para x86-64.";
    return std::nullopt;
  }
  if (platform == "windows-x86_64") {
    // MZ, then the PE header it points to: the x64 machine and a PE32+ optional header.
    bool pe = bytes.size() >= 64 && bytes.substr(0, 2) == "MZ";
    // The offset field occupies bytes 60 to 63, which is why at least 64 bytes are required before
    // reading it.
    const std::size_t at = pe ? le32(0x3C) : 0;
    // Testing `at` against the size first keeps the subtraction from wrapping. The 26 bytes are
    // the 4-byte PE mark, the 20-byte file header and the 2-byte magic at offset 24. The mark
    // needs an explicit length because it contains null bytes.
    pe = pe && at < bytes.size() && bytes.size() - at >= 26 && bytes.substr(at, 4) == std::string_view("PE\0\0", 4) &&
         le16(at + 4) == 0x8664 && le16(at + 24) == 0x20B;
    if (!pe) return "O arquivo da atualização não é um programa Windows de 64 bits.";
    return std::nullopt;
  }
  // An unknown platform is a refusal, so supporting another system needs its own branch above.
  return "Não há como conferir um programa para " + std::string(platform) + ".";
}

CheckResult checkForUpdate(HttpClient& client, const UpdaterConfig& config) {
  // Without a key nothing could ever be verified: say so rather than announce what cannot be installed.
  if (config.publicKey.empty()) return UpdateError{"Esta compilação não tem chave de atualização; as atualizações estão desativadas."};
  // Reports a malformed key before any request is sent; readSignedManifest parses it again for
  // use.
  if (!parsePublicKey(config.publicKey)) return UpdateError{"A chave pública de atualização desta compilação é inválida."};
  if (!config.manifestUrl.starts_with("https://")) {
    return UpdateError{"O endereço do manifesto de atualização não é https."};
  }
  HttpRequest request;
  request.url = config.manifestUrl;
  request.headers = {{"Accept", "application/json"}};
  request.maxBodyBytes = config.maxManifestBytes;
  const auto result = client.get(request);
  if (const auto* error = std::get_if<HttpError>(&result)) {
    return UpdateError{"Não foi possível consultar atualizações: " + error->detail + "."};
  }
  const auto& response = std::get<HttpResponse>(result);
  if (response.status != 200) {
    return UpdateError{"O servidor de atualizações respondeu HTTP " + std::to_string(response.status) + "."};
  }
  // The manifest's signature lies beside it.
  HttpRequest signatureRequest;
  signatureRequest.url = config.manifestUrl + ".minisig";
  signatureRequest.maxBodyBytes = 4096;
  const auto signature = client.get(signatureRequest);
  if (const auto* error = std::get_if<HttpError>(&signature)) {
    return UpdateError{"Não foi possível baixar a assinatura do manifesto: " + error->detail + "."};
  }
  const auto& signatureResponse = std::get<HttpResponse>(signature);
  if (signatureResponse.status != 200) {
    return UpdateError{"O manifesto de atualização não tem assinatura (HTTP " + std::to_string(signatureResponse.status) +
                       ")."};
  }
  // The body is passed on exactly as received, since the signature covers its bytes and
  // reformatting the JSON would break it.
  return readSignedManifest(response.body, signatureResponse.body, config);
}

std::variant<VerifiedPackage, UpdateError> downloadPackage(HttpClient& client, const UpdaterConfig& config,
                                                          const Release& release) {
  const auto key = parsePublicKey(config.publicKey);
  if (!key) return UpdateError{"A chave pública de atualização desta compilação é inválida."};
  const std::string file = lastSegment(release.url);
  // Refused before the download, because the name is part of the expected comment and on Windows
  // also names the installer file written to disk.
  if (file.empty()) return invalidManifest("o endereço do pacote não nomeia um arquivo");

  HttpRequest request;
  request.url = release.url;
  request.maxBodyBytes = config.maxPackageBytes;
  request.timeout = config.packageTimeout;
  auto result = client.get(request);
  if (const auto* error = std::get_if<HttpError>(&result)) {
    // Matches the HTTP client's exact wording; if that text changes, the general message below is
    // shown instead.
    if (error->detail == "answer too large") {
      // Shifting by 20 turns bytes into MiB: the default 268435456 is shown as 256.
      return UpdateError{"O pacote da atualização passa do tamanho máximo de " +
                         std::to_string(config.maxPackageBytes >> 20) + " MiB."};
    }
    return UpdateError{"Falha ao baixar a atualização: " + error->detail + "."};
  }
  auto& response = std::get<HttpResponse>(result);
  if (response.status != 200) {
    return UpdateError{"O servidor de atualizações respondeu HTTP " + std::to_string(response.status) +
                       " ao baixar o pacote."};
  }
  // The bytes stay in memory: what is installed is exactly what verified here.
  std::string comment;
  if (auto why = verifySignature(response.body, release.signature, *key, &comment)) return UpdateError{std::move(*why)};
  // The signature says what it was made for: this version, this system and this file. A file signed for
  // another release (an older one offered as newer) or another system is refused.
  if (comment != packageComment(release.version, config.platform, file)) {
    return UpdateError{"A assinatura do pacote não é a da versão " + release.version + " para " + config.platform +
                       " (ela diz \"" + comment + "\")."};
  }
  if (auto why = checkProgramKind(response.body, config.platform)) return UpdateError{std::move(*why)};
  // The body is moved out last, after the signature and header checks have read it.
  return VerifiedPackage{release.version, file, std::move(response.body)};
}

}  // namespace meterly::update
