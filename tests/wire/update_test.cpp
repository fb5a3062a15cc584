// The updater against a TLS server on loopback: manifests, and packages signed at test time with minisign by
// a key pair made for the test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/system.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_server.hpp"
#include "update/signature.hpp"
#include "update/updater.hpp"
#include "util/json_types.hpp"
#include "util/text.hpp"

namespace meterly::update {
namespace {

namespace fs = std::filesystem;

// Takes the updater through its steps: checkForUpdate reads a signed manifest and gives a Release,
// downloadPackage turns that into a VerifiedPackage, and installPackage puts its bytes in the
// program's place. Keys and signatures are made by running minisign in a shell, so the tests need
// that command. UpdaterWire serves manifest, signature and package from one loopback server;
// Install builds on it but makes its packages by hand and works on a program file in a temporary
// folder. What the installed program answers is set through FAKE_PROGRAM_VERSION, which belongs to
// the whole process and is cleared after each test.
std::string readAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  // A file that cannot be opened puts nothing in the stream, so the result is an empty string and
  // not an error.
  s << f.rdbuf();
  return s.str();
}

// Standard alphabet with '=' padding, unlike the form used in web tokens. Empty input gives an
// empty string.
std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size and not i < size - 2, because the unsigned size would wrap round for
  // inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts matter: a char of 0x80 or more may be negative, and its sign bits would spread
    // over the other bytes of the group.
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  // One or two bytes are left. \"M\" (0x4D) gives 19 and 16, so TQ==; \"Ma\" gives 19, 22 and 4,
  // so TWE=. The third character is a real one only when there is a second byte.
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
  // Encodes the whole text of the public key file, its comment line included, because
  // config_.publicKey holds the key in that form.
  std::string publicKey() const { return base64(readAll(pub)); }
};

// A real x86-64 program that answers `--version` as FAKE_PROGRAM_VERSION says: the runner's test child.
std::string fakeProgram() { return readAll(platform::hostSystem().executablePath()->parent_path() / "runner_child"); }

class UpdaterWire : public testing::Test {
 protected:
  void SetUp() override {
    // The key the updater is told to accept. Tests that need a wrong signer make a second pair
    // under another name.
    key_ = makeKey("release");
    HttpClientOptions options;
    options.extraCaFile = test::testCertificates().caFile;
    client_ = makeHttpClient(options);
    config_.manifestUrl = server_.origin() + "/meterly/latest.json";
    config_.publicKey = key_.publicKey();
    // The version that offers are compared with; the expected results of the version test depend
    // on it.
    config_.currentVersion = "1.4.0";
    config_.platform = "linux-x86_64";
    // Only named here, not created, so a test can tell whether the updater wrote anything there.
    config_.downloadDir = tmp_.path() / "cache" / "updates";
    ::setenv("FAKE_PROGRAM_VERSION", "9.0.0", 1);
  }
  // Without this the value would reach the tests that run later in the same process, and their
  // child programs.
  void TearDown() override { ::unsetenv("FAKE_PROGRAM_VERSION"); }

  // Each name gets its own folder, so two pairs in one test do not overwrite each other. The -W
  // flag makes a key without a password; otherwise minisign would stop to ask for one.
  KeyPair makeKey(const std::string& name) {
    const fs::path dir = tmp_.mkdir("keys-" + name);
    KeyPair k{dir / "k.pub", dir / "k.sec"};
    run("minisign -G -W -p '" + k.pub.string() + "' -s '" + k.sec.string() + "' >/dev/null");
    return k;
  }
  // ASSERT_EQ returns from this function only: the failure is recorded, but the caller goes on,
  // and may then read an empty signature. The command goes through a shell, so callers put paths
  // and comments in single quotes, and these must not contain one.
  static void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

  // The signature file's text for `content` with that trusted comment, made by minisign (legacy: the file
  // itself is signed).
  std::string sign(const std::string& content, const KeyPair& k, const std::string& comment, bool legacy = false) {
    // Every call uses the same file name, and minisign puts its result beside it, so the signature
    // is read back before the next call replaces it.
    const fs::path file = tmp_.write("to-sign/package", content);
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + k.sec.string() + "' -m '" + file.string() +
        "' -t '" + comment + "' >/dev/null");
    return readAll(file.string() + ".minisig");
  }
  std::string signPackage(const std::string& content, const std::string& version = "9.0.0",
                          const std::string& platform = "linux-x86_64", const std::string& file = "meterly-9.0.0-linux-x86_64") {
    // The trusted comment binds the signature to a version, a system and a file name, not just to
    // the bytes. With the defaults it reads \"meterly 9.0.0 linux-x86_64
    // meterly-9.0.0-linux-x86_64\".
    return sign(content, key_, "meterly " + version + " " + platform + " " + file);
  }

  // Serves the manifest at /meterly/latest.json with its signature beside it (made with `manifestKey` and
  // the comment of the manifest's own version unless `manifestSignature` says otherwise; an empty one is
  // missing), and the package at /p/FILE.
  void serve(const std::string& manifest, const std::string& package, std::optional<std::size_t> cutAfter = {},
             std::optional<std::string> manifestSignature = {}) {
    // Tests also serve text that is not JSON or has no version, so the version is read only once
    // the document is known to be an object with a string there. Otherwise it stays empty, and the
    // signature's comment ends after \"manifest \".
    const std::string version = parseJsonDocument(manifest).is_object() && parseJsonDocument(manifest).contains("version") &&
                                        parseJsonDocument(manifest)["version"].is_string()
                                    ? parseJsonDocument(manifest)["version"].get<std::string>()
                                    : "";
    const std::string signature = manifestSignature ? *manifestSignature : sign(manifest, key_, "meterly manifest " + version);
    // Captured by copy because the server calls this for requests that come after serve has
    // returned.
    server_.respond([manifest, package, cutAfter, signature](const test::ReceivedRequest& r) {
      if (r.path == "/meterly/latest.json") return test::ScriptedResponse(200, manifest);
      if (r.path == "/meterly/latest.json.minisig") {
        return signature.empty() ? test::ScriptedResponse(404, "") : test::ScriptedResponse(200, signature);
      }
      if (r.path.starts_with("/p/")) {
        // The cut applies to the package alone; the manifest and its signature go out whole, so a
        // check succeeds before the download fails.
        test::ScriptedResponse s(200, package);
        s.contentType = "application/octet-stream";
        s.cutAfterBytes = cutAfter;
        return s;
      }
      return test::ScriptedResponse(404, "");
    });
  }
  // The version and the file name are set apart, so a manifest can offer one version and point to
  // a file named after another. The signature file's text is encoded again in base64, as it spans
  // several lines.
  std::string manifest(const std::string& version, const std::string& signatureFile, const std::string& key = "linux-x86_64",
                       const std::string& file = "meterly-9.0.0-linux-x86_64") {
    // The double braces under platforms matter: a list of name and value pairs becomes an object,
    // while a single pair without the outer braces would become a two-element array.
    return Json{{"version", version},
                {"notes", "Correções"},
                {"pub_date", "2026-12-14T06:00:00Z"},
                {"platforms", {{key, {{"url", server_.origin() + "/p/" + file}, {"signature", base64(signatureFile)}}}}}}
        .dump();
  }
  // A Release and NoUpdate both give \"(no error)\", so where the difference matters the type has
  // to be checked as well.
  static std::string text(const CheckResult& r) {
    return std::holds_alternative<UpdateError>(r) ? std::get<UpdateError>(r).message : std::string("(no error)");
  }
  // A folder that does not exist gives an empty list, through the error code. The sort is needed
  // because directory order is not fixed, and callers compare whole lists.
  std::vector<fs::path> inFolder(const fs::path& folder) const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }

  test::TempDir tmp_;
  test::TlsServer server_;
  KeyPair key_;
  std::shared_ptr<HttpClient> client_;
  UpdaterConfig config_;
};

TEST_F(UpdaterWire, OnlyAStrictlyNewerVersionIsAnUpdate) {
  // Signed for 9.0.0 whatever version the manifest offers: the check hands the package signature
  // on without judging it, and the download does that later.
  const std::string sig = signPackage("pkg");
  // All compared with 1.4.0. A pre-release is older than its own release, so 1.4.0-rc.1 is no
  // update, but 1.5.0-beta.1 is newer than 1.4.0. Build data after '+' does not count, so
  // 1.4.0+build.7 is the same version.
  const struct {
    std::string version;
    bool update;
  } cases[] = {{"1.4.1", true}, {"2.0.0", true}, {"1.5.0-beta.1", true}, {"1.4.0", false},
               {"1.3.9", false}, {"1.4.0-rc.1", false}, {"1.4.0+build.7", false}};
  for (const auto& c : cases) {
    serve(manifest(c.version, sig), "pkg");
    const CheckResult r = checkForUpdate(*client_, config_);
    if (c.update) {
      ASSERT_TRUE(std::holds_alternative<Release>(r)) << c.version << ": " << text(r);
      const auto& release = std::get<Release>(r);
      EXPECT_EQ(release.version, c.version);
      EXPECT_EQ(release.notes, "Correções");
      EXPECT_EQ(release.signature, sig);
    } else {
      EXPECT_TRUE(std::holds_alternative<NoUpdate>(r)) << c.version << ": " << text(r);
    }
  }
  // The signature is the last thing asked for: a check fetches no package.
  EXPECT_EQ(server_.received().back().path, "/meterly/latest.json.minisig");
}

TEST_F(UpdaterWire, NothingAManifestSaysIsTrustedBeforeItsSignatureVerifies) {
  const std::string sig = signPackage("pkg");
  const std::string good = manifest("9.0.0", sig);
  const KeyPair other = makeKey("other");
  // The edited text is still well-formed JSON with the same version, so the signature is the only
  // thing that can refuse it.
  std::string changed = good;
  changed.replace(changed.find("Correções"), 9, "Correcoes");
  // An absent signature lets serve make the right one, while an empty string makes the server
  // answer 404 for it. The two must not be mixed up.
  const struct {
    const char* name;
    std::string served;
    std::optional<std::string> signature;
    std::string starts;
  } cases[] = {
      {"signed", good, {}, "(no error)"},
      {"without a signature", good, "", "O manifesto de atualização não tem assinatura (HTTP 404)."},
      {"signed with another key", good, sign(good, other, "meterly manifest 9.0.0"),
       "O manifesto de atualização foi recusado: o manifesto foi assinado com outra chave."},
      {"changed after signing", changed, sign(good, key_, "meterly manifest 9.0.0"),
       "O manifesto de atualização foi recusado: a assinatura do manifesto não confere."},
      {"a signature for another version (the version claimed without the key)", good,
       sign(good, key_, "meterly manifest 1.0.0"),
       "O manifesto de atualização é inválido: a assinatura não é a deste manifesto."},
      {"a package's signature in the manifest's place", good, sign(good, key_, "meterly 9.0.0 linux-x86_64 latest.json"),
       "O manifesto de atualização é inválido: a assinatura não é a deste manifesto."},
      {"not a signature", good, "garbage", "O manifesto de atualização foi recusado: a assinatura do manifesto"},
  };
  for (const auto& c : cases) {
    serve(c.served, "pkg", {}, c.signature);
    const std::string got = text(checkForUpdate(*client_, config_));
    // Compared by prefix, because some rows give only the beginning of the message.
    EXPECT_TRUE(got.starts_with(c.starts)) << c.name << "\n got: " << got;
  }
}

TEST_F(UpdaterWire, ABadManifestOrAddressIsAnError) {
  const std::string sig = base64(signPackage("pkg"));
  const struct {
    std::string body;
    int status;
    std::string starts;
  } cases[] = {
      {"not json", 200, "O manifesto de atualização é inválido: a assinatura não é a deste manifesto"},
      {R"({"version":"banana","platforms":{}})", 200, "O manifesto de atualização é inválido: a versão \"banana\""},
      {R"({"version":"2.0.0"})", 200, "O manifesto de atualização é inválido: faltam as plataformas"},
      {R"({"version":"2.0.0","platforms":{"windows-x86_64":{"url":"https://x/p","signature":")" + sig + R"("}}})", 200,
       "A versão 2.0.0 não tem pacote para este sistema (linux-x86_64)."},
      {R"({"version":"2.0.0","platforms":{"linux-x86_64":{"url":"http://x/p","signature":")" + sig + R"("}}})", 200,
       "O manifesto de atualização é inválido: o endereço do pacote não é https"},
      {R"({"version":"2.0.0","platforms":{"linux-x86_64":{"url":"https://x/p","signature":"%%%"}}})", 200,
       "O manifesto de atualização é inválido: a assinatura não está em base64"},
  };
  // serve signs each body with the accepted key and the body's own version, so a row gets past the
  // signature and fails on its content. The exception is \"not json\": no version can be read from
  // it, and the refusal expected is about the signature.
  for (const auto& c : cases) {
    serve(c.body, "pkg");
    const std::string got = text(checkForUpdate(*client_, config_));
    EXPECT_TRUE(got.starts_with(c.starts)) << c.body.substr(0, 60) << "\n got: " << got;
  }
  server_.respond(test::ScriptedResponse(404, "{}"));
  EXPECT_EQ(text(checkForUpdate(*client_, config_)), "O servidor de atualizações respondeu HTTP 404.");
  // 2 MiB of spaces, which is more than the client keeps for a manifest, so the answer is refused
  // for its size before anything is parsed.
  server_.respond(test::ScriptedResponse(200, std::string(2u << 20, ' ')));
  EXPECT_TRUE(text(checkForUpdate(*client_, config_)).starts_with("Não foi possível consultar atualizações: answer too large"));

  // A manifest address that is not https is never fetched.
  const std::size_t before = server_.requestCount();
  // The address is the live server's own port with http in front, so the unchanged request count
  // below shows that nothing was asked.
  UpdaterConfig plain = config_;
  plain.manifestUrl = "http://localhost:" + std::to_string(server_.port()) + "/meterly/latest.json";
  EXPECT_EQ(text(checkForUpdate(*client_, plain)), "O endereço do manifesto de atualização não é https.");
  // And a build without a key checks nothing.
  UpdaterConfig keyless = config_;
  keyless.publicKey.clear();
  EXPECT_TRUE(text(checkForUpdate(*client_, keyless)).starts_with("Esta compilação não tem chave de atualização"));
  EXPECT_EQ(server_.requestCount(), before);
}

TEST_F(UpdaterWire, OnlyThePackageSignedForThisVersionSystemAndFileIsTaken) {
  const std::string program = fakeProgram();
  const std::string script = "#!/bin/sh\necho new build\n";
  const KeyPair other = makeKey("other");
  std::string tamperedComment = signPackage(program);
  // The new text has the same 13 characters in length, and only the trusted comment changes. The
  // signature over the package bytes still fits, so the refusal has to come from the one that
  // covers the comment.
  tamperedComment.replace(tamperedComment.find("meterly 9.0.0"), 13, "meterly 9.9.9");
  const std::string deb = "meterly_9.0.0_amd64.deb";
  // The defaults describe a good download, and a row without an error is expected to succeed; that
  // is the first row alone. The rows with a cut at 5000 bytes and a cap of 50000 need a test
  // program larger than those numbers.
  const struct {
    const char* name;
    std::string signature;
    std::string served;
    std::string file = "meterly-9.0.0-linux-x86_64";
    std::optional<std::size_t> cutAfter = {};
    std::size_t cap = 64u << 20;
    std::optional<std::string> error = {};
  } cases[] = {
      {"signed for this release", signPackage(program), program},
      {"an older release's program offered as newer (a rollback)",
       signPackage(program, "1.3.0", "linux-x86_64", "meterly-1.3.0-linux-x86_64"), program, "meterly-1.3.0-linux-x86_64", {},
       64u << 20, "A assinatura do pacote não é a da versão 9.0.0 para linux-x86_64"},
      {"the same program under another version's name", signPackage(program, "1.3.0"), program,
       "meterly-9.0.0-linux-x86_64", {}, 64u << 20, "A assinatura do pacote não é a da versão 9.0.0"},
      {"another system's package", signPackage(program, "9.0.0", "windows-x86_64", "meterly-9.0.0-windows-x86_64-setup.exe"),
       program, "meterly-9.0.0-windows-x86_64-setup.exe", {}, 64u << 20, "A assinatura do pacote não é a da versão 9.0.0"},
      {"the release's Debian package in the program's place", signPackage("!<arch>\ndebian-binary", "9.0.0", "deb", deb),
       "!<arch>\ndebian-binary", deb, {}, 64u << 20, "A assinatura do pacote não é a da versão 9.0.0 para linux-x86_64"},
      {"a file that is no program, signed as one", signPackage(script), script, "meterly-9.0.0-linux-x86_64", {},
       64u << 20, "O arquivo da atualização não é um programa Linux para x86-64."},
      {"legacy for a large file", sign(program, key_, "meterly 9.0.0 linux-x86_64 meterly-9.0.0-linux-x86_64", true),
       program, "meterly-9.0.0-linux-x86_64", {}, 64u << 20, "A assinatura do pacote está no formato antigo"},
      {"another file's signature", signPackage("other bytes"), program, "meterly-9.0.0-linux-x86_64", {}, 64u << 20,
       "A assinatura do pacote não confere."},
      {"another key", sign(program, other, "meterly 9.0.0 linux-x86_64 meterly-9.0.0-linux-x86_64"), program,
       "meterly-9.0.0-linux-x86_64", {}, 64u << 20, "O pacote foi assinado com outra chave."},
      {"tampered trusted comment", tamperedComment, program, "meterly-9.0.0-linux-x86_64", {}, 64u << 20,
       "O comentário confiável da assinatura foi alterado."},
      {"tampered package", signPackage(program), program + "!", "meterly-9.0.0-linux-x86_64", {}, 64u << 20,
       "A assinatura do pacote não confere."},
      {"truncated download", signPackage(program), program, "meterly-9.0.0-linux-x86_64", 5000, 64u << 20,
       "Falha ao baixar a atualização"},
      {"oversize body", signPackage(program), program, "meterly-9.0.0-linux-x86_64", {}, 50000,
       "O pacote da atualização passa do tamanho máximo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(manifest("9.0.0", c.signature, "linux-x86_64", c.file), c.served, c.cutAfter);
    // The manifest is good in every row, so the check has to succeed; the refusals under test come
    // from downloadPackage.
    const CheckResult found = checkForUpdate(*client_, config_);
    ASSERT_TRUE(std::holds_alternative<Release>(found)) << text(found);
    // A copy for each row, so that a small cap does not carry over to the next one.
    UpdaterConfig config = config_;
    config.maxPackageBytes = c.cap;
    const auto got = downloadPackage(*client_, config, std::get<Release>(found));
    if (!c.error) {
      ASSERT_TRUE(std::holds_alternative<VerifiedPackage>(got)) << std::get<UpdateError>(got).message;
      EXPECT_EQ(std::get<VerifiedPackage>(got).bytes, c.served);
      EXPECT_EQ(std::get<VerifiedPackage>(got).version, "9.0.0");
    } else {
      ASSERT_TRUE(std::holds_alternative<UpdateError>(got));
      EXPECT_TRUE(std::get<UpdateError>(got).message.starts_with(*c.error)) << std::get<UpdateError>(got).message;
    }
    // Holds for successful rows too: the verified bytes are handed over in memory.
    EXPECT_TRUE(inFolder(config_.downloadDir).empty()) << "nothing is written where another program could change it";
  }
}

TEST(ProgramKinds, ElfAndPeHeadersAreRead) {
  std::string elf(64, '\0');
  // The literal is split because E is a hex digit: in one piece, the escape would take it in as
  // well.
  elf.replace(0, 4, "\x7f" "ELF");
  // In ELF terms: 64-bit class, little-endian, a shared-object type, and the x86-64 machine
  // number. The 32-bit and ARM rows each change one of these.
  elf[4] = 2, elf[5] = 1, elf[16] = 3, elf[18] = 0x3E;
  std::string pe(512, '\0');
  pe.replace(0, 2, "MZ");
  // The DOS header keeps the offset of the PE header at 0x3C, lowest byte first; here that is
  // 0x80.
  pe[0x3C] = char(0x80);
  // The length is given because a plain literal would end at its first zero byte, after two
  // characters.
  pe.replace(0x80, 4, std::string("PE\0\0", 4));
  // The machine number 0x8664 follows the four signature bytes, low byte first. The optional
  // header starts at 0x80 + 4 + 20 = 0x98, and its magic 0x020B means PE32+; PE32 has 0x010B.
  pe[0x84] = char(0x64), pe[0x85] = char(0x86), pe[0x98] = 0x0B, pe[0x99] = 0x02;
  // Each copy differs from a good header in one field, so a refusal can be put down to that field.
  // The far offset is 65535 in a file of 512 bytes and must be refused without reading there.
  std::string elf32 = elf, arm = elf, pe32 = pe, farPe = pe;
  elf32[4] = 1;
  arm[18] = char(0xB7);
  pe32[0x98] = 0x0B, pe32[0x99] = 0x01;
  farPe[0x3C] = char(0xFF), farPe[0x3D] = char(0xFF);  // a header offset past the file's end
  const struct {
    const char* name;
    std::string bytes;
    const char* platform;
    bool program;
  } cases[] = {
      {"x86-64 ELF", elf, "linux-x86_64", true},      {"32-bit ELF", elf32, "linux-x86_64", false},
      {"ARM ELF", arm, "linux-x86_64", false},        {"a PE on Linux", pe, "linux-x86_64", false},
      {"PE32+ x64", pe, "windows-x86_64", true},      {"PE32", pe32, "windows-x86_64", false},
      {"a PE header past the end", farPe, "windows-x86_64", false},
      {"an ELF on Windows", elf, "windows-x86_64", false},
      {"a script", "#!/bin/sh\n" + std::string(100, ' '), "linux-x86_64", false},
      {"too short", "\x7f" "ELF", "linux-x86_64", false},
  };
  // The result is empty when the bytes suit the platform, hence the negation.
  for (const auto& c : cases) EXPECT_EQ(!checkProgramKind(c.bytes, c.platform), c.program) << c.name;
}

class Install : public UpdaterWire {
 protected:
  void SetUp() override {
    // Has to run first: it fills config_ and sets the version that the new program will report.
    UpdaterWire::SetUp();
    exe_ = tmp_.write("apps/meterly/meterly", "old build");
    ::chmod(exe_.c_str(), 0700);
  }
  // Built by hand, without check or download, so these tests cover the install step alone.
  VerifiedPackage package(std::string bytes = fakeProgram()) const { return {"9.0.0", "meterly-9.0.0-linux-x86_64", std::move(bytes)}; }
  fs::path exe_;
};

TEST_F(Install, AVerifiedProgramReplacesTheOldOneKeepingItsModeAndTheOldOneUntilTheNewStarts) {
  const std::string program = fakeProgram();
  const InstallResult r = installPackage(package(), exe_, config_);
  ASSERT_TRUE(std::holds_alternative<Installed>(r)) << std::get<UpdateError>(r).message;
  const Installed installed = std::get<Installed>(r);
  EXPECT_EQ(installed.restartWith, exe_);
  // Compared as a bool, so that a failure does not print two whole binaries.
  EXPECT_EQ(readAll(exe_) == program, true);
  struct stat st {};
  ASSERT_EQ(::stat(exe_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the program keeps its mode";
  ASSERT_EQ(installed.previous, previousProgramPath(exe_));
  EXPECT_EQ(readAll(*installed.previous), "old build");
  // The list is exact, so a forgotten temporary file would fail here. It is in sorted order, and
  // the kept program's name sorts before the program's own.
  EXPECT_EQ(inFolder(exe_.parent_path()), (std::vector<fs::path>{*installed.previous, exe_})) << "no temp file is left";

  // The new program did not start: the old one takes its name back.
  EXPECT_EQ(restorePreviousProgram(installed), std::nullopt);
  EXPECT_EQ(readAll(exe_), "old build");
  EXPECT_EQ(inFolder(exe_.parent_path()), std::vector<fs::path>{exe_});

  // It did start: the old one goes.
  ASSERT_TRUE(std::holds_alternative<Installed>(installPackage(package(), exe_, config_)));
  cleanUpAfterUpdate(exe_);
  EXPECT_EQ(inFolder(exe_.parent_path()), std::vector<fs::path>{exe_});
  EXPECT_EQ(readAll(exe_) == program, true);
}

TEST_F(Install, ANewProgramThatDoesNotAnswerWithItsVersionReplacesNothing) {
  const std::string program = fakeProgram();
  // In the second row the first 4096 bytes still hold a proper header, so the file passes as a
  // program and fails only when it is run.
  const struct {
    const char* name;
    std::string bytes;
    const char* version;  // what the new program says (FAKE_PROGRAM_VERSION)
    std::string error;
  } cases[] = {
      {"it says another version", program, "8.0.0", "O programa novo não respondeu como a versão 9.0.0 (disse \"meterly 8.0.0\")."},
      {"it does not start", program.substr(0, 4096), "9.0.0", "O programa novo não respondeu como a versão 9.0.0"},
      {"it knows no --version (an old build)", program, "", "O programa novo não respondeu como a versão 9.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::setenv("FAKE_PROGRAM_VERSION", c.version, 1);
    // The child inherits the variable set just above, and installPackage compares its answer with
    // the package's version, 9.0.0.
    const InstallResult r = installPackage(package(c.bytes), exe_, config_);
    ASSERT_TRUE(std::holds_alternative<UpdateError>(r));
    EXPECT_TRUE(std::get<UpdateError>(r).message.starts_with(c.error)) << std::get<UpdateError>(r).message;
    EXPECT_EQ(readAll(exe_), "old build");
    EXPECT_EQ(inFolder(exe_.parent_path()), std::vector<fs::path>{exe_}) << "nothing is left beside it";
  }
}

TEST_F(Install, AKillAtAnyStepLeavesAProgramThatStartsAndTheNextStartCleansUp) {
  // What a kill leaves at each step, made by hand: the update's own file (its writer gone), then also the
  // kept old program, then the new program in place with the old one kept.
  pid_t gone = ::fork();
  // The child ends with _exit so that it runs none of the test program's exit handlers. Once the
  // parent has waited for it, its number belongs to no running process, which makes it a writer
  // that is gone.
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  const fs::path temp = exe_.parent_path() / (".meterly.update-" + std::to_string(gone));
  // The parent of the test process is alive and is not the test itself, so its number stands for
  // an update still running elsewhere.
  const fs::path mine = exe_.parent_path() / (".meterly.update-" + std::to_string(::getppid()));
  const fs::path previous = previousProgramPath(exe_);
  // The flags say which files a kill at that point leaves behind, and whether the program's name
  // already leads to the new build.
  const struct {
    const char* name;
    bool temp, previous, replaced;
  } cuts[] = {
      {"while the new program was written", true, false, false},
      {"after the old one was kept", true, true, false},
      {"after the rename", false, true, true},
  };
  for (const auto& c : cuts) {
    SCOPED_TRACE(c.name);
    tmp_.write("apps/meterly/meterly", c.replaced ? "new build" : "old build");
    if (c.temp) tmp_.write("apps/meterly/" + temp.filename().string(), "half a progr");
    if (c.previous) tmp_.write("apps/meterly/" + previous.filename().string(), "old build");
    // Written in every row: the clean-up has to tell the two update files apart by the process
    // number in their names.
    tmp_.write("apps/meterly/" + mine.filename().string(), "a live update's file");
    cleanUpAfterUpdate(exe_);
    EXPECT_EQ(readAll(exe_), c.replaced ? "new build" : "old build");
    EXPECT_EQ(inFolder(exe_.parent_path()), (std::vector<fs::path>{mine, exe_})) << "a live writer's file stays";
    // Removed by hand because the clean-up leaves it, and the next row starts from an empty slate.
    fs::remove(mine);
  }
}

TEST_F(Install, ASystemInstallationIsLeftToThePackageManager) {
  // The package and the settings are the ones that install well elsewhere in this fixture; only
  // the target path differs, so the refusal is about the place.
  for (const char* system : {"/usr/bin/meterly", "/opt/meterly/meterly"}) {
    const InstallResult refused = installPackage(package(), system, config_);
    ASSERT_TRUE(std::holds_alternative<UpdateError>(refused));
    EXPECT_TRUE(std::get<UpdateError>(refused).message.find("gerenciador de pacotes") != std::string::npos);
  }
}

}  // namespace
}  // namespace meterly::update
