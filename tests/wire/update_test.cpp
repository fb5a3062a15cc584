// The updater against a TLS server on loopback: manifests, and packages signed at test time with minisign by
// a key pair made for the test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/temp_dir.hpp"
#include "support/tls_server.hpp"
#include "update/signature.hpp"
#include "update/updater.hpp"
#include "util/json_types.hpp"
#include "util/text.hpp"

namespace meterly::update {
namespace {

namespace fs = std::filesystem;

// Runs checkForUpdate, downloadPackage and installPackage for real and judges them by the variant
// they return, the message, the files left on disk and the requests the server saw. The fixture
// sets up one key, one client and one config. A test signs some bytes, wraps the signature in a
// manifest, scripts the server, and then checks; the download test passes the Release from the
// check on to the download. The server's script is shared within a test, so the loops over
// manifests and packages set it again before they call the updater. The install test works on
// files in the temp folder and needs no request.
std::string readAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Packs three bytes into 24 bits and cuts them into four 6-bit indexes: "pkg" is 0x706B67, which
// gives 28, 6, 45, 39 and so "cGtn". An empty input gives an empty string.
std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size() - 2 would wrap round for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts matter where char is signed: a byte of 0x80 or more would otherwise sign-extend
    // and overwrite the bits of its neighbours.
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  // One or two bytes are left over. The missing ones count as zero bits and show as padding: "x"
  // alone becomes "eA==".
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// A minisign key pair in a folder of the test's own.
struct KeyPair {
  fs::path pub, sec;
  // Encodes the whole key file, comment line included, not just the key inside it. The config
  // takes the key in this wrapped form.
  std::string publicKey() const { return base64(readAll(pub)); }
};

class UpdaterWire : public testing::Test {
 protected:
  // Version 1.4.0 is the baseline for the version table below, and the platform has to match the
  // default key of manifest().
  void SetUp() override {
    key_ = makeKey("release");
    HttpClientOptions options;
    // The server's certificate comes from the test CA, so without this file the client would
    // refuse the connection.
    options.extraCaFile = test::testCertificates().caFile;
    client_ = makeHttpClient(options);
    config_.manifestUrl = server_.origin() + "/meterly/latest.json";
    config_.publicKey = key_.publicKey();
    config_.currentVersion = "1.4.0";
    config_.platform = "linux-x86_64";
    config_.downloadDir = tmp_.path() / "cache" / "updates";
  }

  // The name picks the folder, so a second pair does not overwrite the first. -W makes a key
  // without a password, which keeps minisign from prompting.
  KeyPair makeKey(const std::string& name) {
    const fs::path dir = tmp_.mkdir("keys-" + name);
    KeyPair k{dir / "k.pub", dir / "k.sec"};
    run("minisign -G -W -p '" + k.pub.string() + "' -s '" + k.sec.string() + "' >/dev/null");
    return k;
  }
  // ASSERT_EQ needs a function that returns void, which is why makeKey and sign come through here.
  // A failed command fails the test but leaves only this function; the caller carries on.
  static void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

  // The signature file's text for `content`, made by minisign (legacy: the file itself is signed).
  std::string sign(const std::string& content, const KeyPair& k, bool legacy = false) {
    // Each call overwrites the same file and its .minisig, so the signature is returned as text
    // and stays valid for the test after the next call.
    const fs::path file = tmp_.write("to-sign/package", content);
    // The trusted comment set by -t is the text that the tampering case looks for; change both
    // together.
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + k.sec.string() + "' -m '" + file.string() +
        "' -t 'meterly 9.0.0' >/dev/null");
    return readAll(file.string() + ".minisig");
  }

  // Serves the manifest at /meterly/latest.json and the package at /p/pkg.
  void serve(const std::string& manifest, const std::string& package, std::optional<std::size_t> cutAfter = {}) {
    // Captured by value, since the server answers after serve() has returned and the caller's
    // temporaries are gone.
    server_.respond([manifest, package, cutAfter](const test::ReceivedRequest& r) {
      if (r.path == "/meterly/latest.json") return test::ScriptedResponse(200, manifest);
      if (r.path == "/p/pkg") {
        test::ScriptedResponse s(200, package);
        s.contentType = "application/octet-stream";
        s.cutAfterBytes = cutAfter;
        return s;
      }
      // A wrong address built by the updater shows up as a 404 instead of passing unnoticed.
      return test::ScriptedResponse(404, "");
    });
  }
  std::string manifest(const std::string& version, const std::string& signatureFile, const std::string& key = "linux-x86_64") {
    // The notes carry non-ASCII letters so that UTF-8 is checked through the JSON round trip. The
    // signature field is base64 around the complete signature file.
    return Json{{"version", version},
                {"notes", "Correções"},
                {"pub_date", "2026-12-14T06:00:00Z"},
                {"platforms", {{key, {{"url", server_.origin() + "/p/pkg"}, {"signature", base64(signatureFile)}}}}}}
        .dump();
  }
  // With the error code a folder that does not exist yet yields an empty list; without it the
  // iterator would throw. The order of entries is unspecified.
  std::vector<fs::path> downloaded() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(config_.downloadDir, ec)) out.push_back(e.path());
    return out;
  }

  // Declared first and so destroyed last: the keys, signatures and downloads of the other members
  // live in this folder.
  test::TempDir tmp_;
  test::TlsServer server_;
  KeyPair key_;
  std::shared_ptr<HttpClient> client_;
  UpdaterConfig config_;
};

// Follows semantic versioning against 1.4.0: 1.4.0-rc.1 comes before it, build metadata as in
// 1.4.0+build.7 does not count, and 1.5.0-beta.1 is newer although it is a pre-release.
TEST_F(UpdaterWire, OnlyAStrictlyNewerVersionIsAnUpdate) {
  const std::string sig = sign("pkg", key_);
  const struct {
    std::string version;
    bool update;
  } cases[] = {{"1.4.1", true}, {"2.0.0", true}, {"1.5.0-beta.1", true}, {"1.4.0", false},
               {"1.3.9", false}, {"1.4.0-rc.1", false}, {"1.4.0+build.7", false}};
  for (const auto& c : cases) {
    serve(manifest(c.version, sig), "pkg");
    const CheckResult r = checkForUpdate(*client_, config_);
    if (c.update) {
      ASSERT_TRUE(std::holds_alternative<Release>(r)) << c.version;
      const auto& release = std::get<Release>(r);
      EXPECT_EQ(release.version, c.version);
      EXPECT_EQ(release.notes, "Correções");
      // The check has already undone the base64, so the Release holds the plain minisign text.
      EXPECT_EQ(release.signature, sig);
    } else {
      EXPECT_TRUE(std::holds_alternative<NoUpdate>(r)) << c.version;
    }
  }
  // The last case found no update, and its check ended at the manifest without asking for the
  // package.
  EXPECT_EQ(server_.received().back().path, "/meterly/latest.json");
}

TEST_F(UpdaterWire, ABadManifestOrAddressIsAnError) {
  const std::string sig = base64(sign("pkg", key_));
  // Gives a result without an error a text that matches none of the expected messages, so the case
  // fails with a readable line where std::get would throw.
  const auto text = [](const CheckResult& r) {
    return std::holds_alternative<UpdateError>(r) ? std::get<UpdateError>(r).message : std::string("(no error)");
  };
  // Each row breaks one thing and keeps what is checked before it valid; the windows row, for
  // instance, has a newer version and a real signature. The last body is 2u << 20, or 2,097,152
  // spaces, and must be stopped for its size before it is parsed as JSON.
  const struct {
    std::string body;
    int status;
    std::string starts;
  } cases[] = {
      {"not json", 200, "O manifesto de atualização é inválido: não é um objeto JSON"},
      {R"({"version":"banana","platforms":{}})", 200, "O manifesto de atualização é inválido: a versão \"banana\""},
      {R"({"version":"2.0.0"})", 200, "O manifesto de atualização é inválido: faltam as plataformas"},
      {R"({"version":"2.0.0","platforms":{"windows-x86_64":{"url":"https://x/p","signature":")" + sig + R"("}}})", 200,
       "A versão 2.0.0 não tem pacote para este sistema (linux-x86_64)."},
      {R"({"version":"2.0.0","platforms":{"linux-x86_64":{"url":"http://x/p","signature":")" + sig + R"("}}})", 200,
       "O manifesto de atualização é inválido: o endereço do pacote não é https"},
      {R"({"version":"2.0.0","platforms":{"linux-x86_64":{"url":"https://x/p","signature":"%%%"}}})", 200,
       "O manifesto de atualização é inválido: a assinatura não está em base64"},
      {"{}", 404, "O servidor de atualizações respondeu HTTP 404."},
      {std::string(2u << 20, ' '), 200, "Não foi possível consultar atualizações: answer too large"},
  };
  for (const auto& c : cases) {
    server_.respond(test::ScriptedResponse(c.status, c.body));
    const std::string got = text(checkForUpdate(*client_, config_));
    // Cut to 60 characters so that the oversize body does not flood the failure output.
    EXPECT_TRUE(got.starts_with(c.starts)) << c.body.substr(0, 60) << "\n got: " << got;
  }

  // A manifest address that is not https is never fetched.
  const std::size_t before = server_.requestCount();
  UpdaterConfig plain = config_;
  plain.manifestUrl = "http://localhost:" + std::to_string(server_.port()) + "/meterly/latest.json";
  EXPECT_EQ(text(checkForUpdate(*client_, plain)), "O endereço do manifesto de atualização não é https.");
  // And a build without a key checks nothing.
  UpdaterConfig keyless = config_;
  keyless.publicKey.clear();
  EXPECT_TRUE(text(checkForUpdate(*client_, keyless)).starts_with("Esta compilação não tem chave de atualização"));
  // One count covers both refusals above: neither config led to a request.
  EXPECT_EQ(server_.requestCount(), before);
}

TEST_F(UpdaterWire, AVerifiedPackageIsKeptAndEveryOtherIsRefusedAndDeleted) {
  // 25 bytes of script plus 100,000 of filler make 100,025: too large for a legacy signature and
  // above the 50,000 cap of the oversize case, while `small` is the 25 bytes alone.
  const std::string package = "#!/bin/sh\necho new build\n" + std::string(100000, 'x');
  const std::string small = "#!/bin/sh\necho new build\n";
  const KeyPair other = makeKey("other");
  std::string tamperedComment = sign(package, key_);
  // Both texts are 13 characters long. The signature over the file still holds; what breaks is
  // minisign's second signature, which covers the trusted comment.
  tamperedComment.replace(tamperedComment.find("meterly 9.0.0"), 13, "meterly 9.9.9");
  const struct {
    const char* name;
    std::string signature;
    std::string served;
    std::optional<std::size_t> cutAfter;
    std::size_t cap;
    // Unset means the download must succeed; otherwise the message must start with this text.
    std::optional<std::string> error;
  } cases[] = {
      {"prehashed", sign(package, key_), package, {}, 1u << 20, {}},
      {"legacy", sign(small, key_, true), small, {}, 1u << 20, {}},
      {"legacy for a large file", sign(package, key_, true), package, {}, 1u << 20,
       "A assinatura do pacote está no formato antigo"},
      {"another file's signature", sign("other bytes", key_), package, {}, 1u << 20, "A assinatura do pacote não confere."},
      {"another key", sign(package, other), package, {}, 1u << 20, "O pacote foi assinado com outra chave."},
      {"tampered trusted comment", tamperedComment, package, {}, 1u << 20,
       "O comentário confiável da assinatura foi alterado."},
      {"tampered package", sign(package, key_), package + "!", {}, 1u << 20, "A assinatura do pacote não confere."},
      {"truncated download", sign(package, key_), package, 5000, 1u << 20, "Falha ao baixar a atualização"},
      {"oversize body", sign(package, key_), package, {}, 50000, "O pacote da atualização passa do tamanho máximo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A package an earlier attempt left is never trusted: every case starts with one in place.
    fs::create_directories(config_.downloadDir);
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // download starts. It must be replaced on success and gone on failure, as the listings below
    // demand.
    std::ofstream(config_.downloadDir / "meterly-9.0.0-linux-x86_64") << "left over";
    serve(manifest("9.0.0", c.signature), c.served, c.cutAfter);
    const CheckResult found = checkForUpdate(*client_, config_);
    // Bad signatures pass this step too: the check decodes the signature, and downloadPackage is
    // what judges it.
    ASSERT_TRUE(std::holds_alternative<Release>(found));
    // A copy, so that one case's cap does not carry over to the next.
    UpdaterConfig config = config_;
    config.maxPackageBytes = c.cap;
    const auto got = downloadPackage(*client_, config, std::get<Release>(found));
    if (!c.error) {
      ASSERT_TRUE(std::holds_alternative<fs::path>(got)) << std::get<UpdateError>(got).message;
      EXPECT_EQ(readAll(std::get<fs::path>(got)), c.served);
      EXPECT_EQ(downloaded(), std::vector<fs::path>{std::get<fs::path>(got)});
    } else {
      ASSERT_TRUE(std::holds_alternative<UpdateError>(got));
      EXPECT_TRUE(std::get<UpdateError>(got).message.starts_with(*c.error)) << std::get<UpdateError>(got).message;
      EXPECT_TRUE(downloaded().empty()) << "nothing unverified stays on the disk";
    }
  }
}

TEST_F(UpdaterWire, ACopyInTheUsersFolderIsReplacedInPlaceAndASystemOneIsLeftToThePackageManager) {
  // The folder holds nothing but the executable, which lets the loop below spot a stray temp file.
  const fs::path exe = tmp_.write("apps/meterly/meterly", "old build");
  ::chmod(exe.c_str(), 0755);
  const fs::path package = tmp_.write("cache/updates/meterly-9.0.0-linux-x86_64", "#!/bin/sh\necho new\n");
  const InstallResult r = installPackage(package, exe);
  ASSERT_TRUE(std::holds_alternative<Installed>(r)) << std::get<UpdateError>(r).message;
  EXPECT_EQ(std::get<Installed>(r).restartWith, exe);
  EXPECT_EQ(readAll(exe), "#!/bin/sh\necho new\n");
  struct stat st {};
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  // The mask drops the file type bits. The new build must end up with the old copy's 0755, or it
  // could not be started.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_FALSE(fs::exists(package)) << "the installed package is removed";
  for (const auto& e : fs::directory_iterator(exe.parent_path())) EXPECT_EQ(e.path(), exe) << "no temp file is left";

  // A new package is needed because the successful install consumed the first one.
  const fs::path again = tmp_.write("cache/updates/p", "x");
  for (const char* system : {"/usr/bin/meterly", "/opt/meterly/meterly"}) {
    const InstallResult refused = installPackage(again, system);
    ASSERT_TRUE(std::holds_alternative<UpdateError>(refused));
    EXPECT_TRUE(std::get<UpdateError>(refused).message.find("gerenciador de pacotes") != std::string::npos);
  }
  // A refused install keeps the package, unlike a successful one.
  EXPECT_TRUE(fs::exists(again));
}

}  // namespace
}  // namespace meterly::update
