// The ChatGPT (Codex) and Kimi adapters against a real HTTPS server on loopback.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/test_runtime.hpp"
#include "util/text.hpp"
#include "support/fake_system.hpp"
#include "providers/codex/codex.hpp"
#include "providers/dispatch.hpp"
#include "providers/kimi/kimi.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_server.hpp"

namespace meterly {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Feeds login folders written at test time to fetchCodex and fetchKimi and checks both ends: the
// Snapshot that comes back and the request the loopback server recorded. The fixture sends both
// adapters to that server through environment entries, gives the client the test CA file, and
// stops the clock at kNow, so that token expiries can be written as offsets from it. A test writes
// its credentials first, scripts an answer where it matters, and then fetches. One test stands
// apart and checks which CA files the client accepts.
constexpr std::int64_t kNow = 1781524800;  // 2026-06-15T12:00:00Z

// A token whose payload is {"exp":<exp>} (base64url without padding), or an opaque one.
std::string jwt(std::optional<std::int64_t> exp) {
  if (!exp) return "opaque-token";
  const std::string payload = "{\"exp\":" + std::to_string(*exp) + "}";
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (unsigned char c : payload) {
    // Bytes enter at the low end, and count says how many low bits are not written yet; the mask
    // of 63 drops the older ones above. '{' (01111011) gives 011110, 'e', and leaves 11; the quote
    // (00100010) then gives 110010, 'y', and leaves 0010.
    bits = (bits << 8) | c;
    count += 8;
    while (count >= 6) {
      count -= 6;
      out.push_back(alphabet[(bits >> count) & 63]);
    }
  }
  // Left-over bits are filled up with zeros to a last group, with no '=' after it. A ten-digit exp
  // makes 18 bytes, exactly 24 characters, so nothing is left over then.
  if (count > 0) out.push_back(alphabet[(bits << (6 - count)) & 63]);
  return "fake-header." + out + ".fake-signature";
}

class ProviderWire : public testing::Test {
 protected:
  void SetUp() override {
    // Has to agree with kNow: logins are written as kNow plus an offset, and the adapters judge
    // them by this clock.
    clock_.utc = UtcTime(seconds(kNow));
    sys_.environment["METERLY_CHATGPT_WEB"] = server_.origin();
    sys_.environment["METERLY_KIMI_API"] = server_.origin();
    HttpClientOptions options;
    options.extraCaFile = test::testCertificates().caFile;
    runtime_.setClient(makeHttpClient(options));
  }
  // Creates the folder but puts no login in it, so a test that stops here has a source without
  // credentials.
  Source folder(const std::string& name) {
    const fs::path dir = tmp_.mkdir(name);
    return Source{"Windows", pathToUtf8(dir), dir, std::nullopt};
  }
  Snapshot codex(const std::vector<Source>& sources) {
    // A new context for each fetch, so nothing kept in one carries over to the next call of the
    // same test.
    RefreshContext context(*runtime_, {}, seconds(5));
    return fetchCodex(sources, context);
  }
  Snapshot kimi(const std::vector<Source>& sources) {
    RefreshContext context(*runtime_, {}, seconds(5));
    return fetchKimi(sources, context);
  }
  // The account argument is raw JSON put straight after the access token, so it has to start with
  // its own comma; an empty string leaves the field out and the object is still well formed. The
  // token is valid for an hour after kNow.
  std::vector<Source> codexLogin(const std::string& account = ",\"account_id\":\"acc-1\"") {
    Source s = folder("codex");
    tmp_.write(fs::path("codex") / "auth.json", R"({"OPENAI_API_KEY":null,"tokens":{"access_token":")" + jwt(kNow + 3600) + "\"" + account + "}}");
    return {s};
  }

  test::TlsServer server_;
  test::TempDir tmp_;
  // Owned with the runtime: work the runtime starts may outlive the test's frame.
  const std::shared_ptr<platform::FakeSystem> system_ = std::make_shared<platform::FakeSystem>();
  const std::shared_ptr<platform::FakeClock> sharedClock_ = std::make_shared<platform::FakeClock>();
  // Short names for the objects the two pointers own. They are bound when the fixture is built, so
  // the pointers have to be declared above them.
  platform::FakeSystem& sys_ = *system_;
  platform::FakeClock& clock_ = *sharedClock_;
  // Declared last because it takes both pointers; it is also destroyed first, while the server and
  // the temporary folder still exist.
  test::TestRuntime runtime_{system_, sharedClock_};
};

TEST(ExtraCertificates, OnlyARegularFileIsTrusted) {
  // A FIFO would block the start for ever and a device would never end: the client refuses both at once.
  test::TempDir tmp;
  const fs::path fifo = tmp.path() / "ca.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The third path is a directory: it exists and can be named like a file, but is refused in the
  // same way. Only a path with nothing at it passes, as the last check shows.
  for (const fs::path& bad : {fifo, fs::path("/dev/zero"), tmp.path()}) {
    HttpClientOptions options;
    options.extraCaFile = bad;
    EXPECT_THROW(makeHttpClient(options), std::runtime_error) << bad;
  }
  HttpClientOptions missing;
  missing.extraCaFile = tmp.path() / "none.pem";
  EXPECT_NO_THROW(makeHttpClient(missing)) << "a missing file adds nothing, as before";
}

TEST_F(ProviderWire, CodexRequestWindowsAndPlan) {
  // The two windows come in different shapes: an object with named fields, and an array with the
  // same three values in order. The length picks the window: 18000 s is 5 hours and 604800 s is 7
  // days. A null reset time becomes an empty one.
  server_.respond(test::ScriptedResponse{200, R"({"plan_type":"plus","rate_limit":{
      "primary_window":{"used_percent":12.5,"limit_window_seconds":18000,"reset_at":1781530000},
      "secondary_window":[40,604800,null]}})"});
  const Snapshot s = codex(codexLogin());
  EXPECT_EQ(s.status, SnapshotStatus::Ok);
  EXPECT_EQ(s.plan, "Plus");
  ASSERT_EQ(s.windows.size(), 2u);
  EXPECT_EQ(s.windows[0], (UsageWindow{"five_hour", "Sessão · 5h", 12.5, UtcTime(seconds(1781530000))}));
  EXPECT_EQ(s.windows[1], (UsageWindow{"seven_day", "Semana", 40.0, std::nullopt}));
  EXPECT_TRUE(s.tokens);
  const auto r = server_.received().at(0);
  EXPECT_EQ(r.path, "/backend-api/wham/usage");
  EXPECT_EQ(r.headers.at("authorization"), "Bearer " + jwt(kNow + 3600));
  EXPECT_EQ(r.headers.at("chatgpt-account-id"), "acc-1");
  EXPECT_EQ(r.headers.at("accept"), "application/json");
  EXPECT_EQ(r.headers.at("user-agent"), "Meterly/0.1.0") << "a fixed agent, whatever the version";

  codex(codexLogin(""));
  EXPECT_EQ(server_.received().back().headers.count("chatgpt-account-id"), 0u) << "no account header when absent";
}

TEST_F(ProviderWire, CodexStatusRows) {
  struct Case {
    int status;
    std::string body;
    SnapshotStatus expected;
    std::optional<std::string> message;
  };
  // Rows that differ only in the answer. A body that is not JSON is an error even with status 200,
  // while an empty object is a good answer without windows.
  const Case cases[] = {
      {200, "{}", SnapshotStatus::Ok, std::nullopt},
      {200, "<html>", SnapshotStatus::Error, "resposta inesperada do ChatGPT"},
      {401, "{}", SnapshotStatus::Error, "O ChatGPT recusou o token. Abra o Codex para renovar o login."},
      {403, "{}", SnapshotStatus::Error, "O ChatGPT recusou o token. Abra o Codex para renovar o login."},
      {429, "{}", SnapshotStatus::Error, "ChatGPT limitou as consultas; tentando de novo em instantes."},
      {502, "{}", SnapshotStatus::Error, "ChatGPT respondeu 502"},
  };
  const auto sources = codexLogin();
  for (const auto& c : cases) {
    server_.respond(test::ScriptedResponse{c.status, c.body});
    const Snapshot s = codex(sources);
    EXPECT_EQ(s.status, c.expected) << c.status;
    EXPECT_EQ(s.message, c.message) << c.status;
    // The tokens are expected on failed rows too, so an error answer must not drop them from the
    // snapshot.
    EXPECT_TRUE(s.tokens) << c.status;
  }
  sys_.environment["METERLY_CHATGPT_WEB"] = "https://localhost:1";
  EXPECT_EQ(codex(sources).message, "sem conexão com localhost");
  // The plain http address names the live server's own port, so a failure here comes from the
  // scheme and not from a closed port.
  sys_.environment["METERLY_CHATGPT_WEB"] = "http://localhost:" + std::to_string(server_.port());
  EXPECT_EQ(codex(sources).message, "sem conexão com localhost");
  // One request for each of the six rows: a 429 or 502 is not retried within a fetch, and the two
  // bad addresses add nothing.
  EXPECT_EQ(server_.requestCount(), std::size(cases));
}

TEST_F(ProviderWire, CodexLoginChoiceAndExpiry) {
  // Each login needs a name of its own, or it would land in the folder of an earlier one.
  auto login = [&](const std::string& name, std::optional<std::int64_t> exp) {
    Source s = folder(name);
    tmp_.write(fs::path(name) / "auth.json", R"({"tokens":{"access_token":")" + jwt(exp) + "\"}}");
    return s;
  };
  // The latest expiry wins, here the second source. In the next call the first one wins, because a
  // known expiry goes before an opaque token; so the order of the sources does not decide.
  codex({login("a", kNow + 3600), login("b", kNow + 86400)});
  EXPECT_EQ(server_.received().back().headers.at("authorization"), "Bearer " + jwt(kNow + 86400));
  codex({login("c", kNow + 3600), login("d", std::nullopt)});
  EXPECT_EQ(server_.received().back().headers.at("authorization"), "Bearer " + jwt(kNow + 3600));
  codex({login("e", std::nullopt)});
  EXPECT_EQ(server_.received().back().headers.at("authorization"), "Bearer opaque-token") << "no expiry: asked anyway";

  // The count is taken before the fetch to show that an expired token is refused locally, without
  // asking the server.
  const std::size_t before = server_.requestCount();
  const Snapshot expired = codex({login("f", 0)});
  EXPECT_EQ(expired.status, SnapshotStatus::Error);
  EXPECT_EQ(expired.message, "Token do Codex expirou. Abra o Codex uma vez para renovar.");
  EXPECT_EQ(server_.requestCount(), before);

  // A file with null tokens and a folder without a file both count as no login, which is
  // Unconfigured and not Error.
  Source broken = folder("g");
  tmp_.write(fs::path("g") / "auth.json", R"({"tokens":null})");
  const Snapshot none = codex({broken, folder("h")});
  EXPECT_EQ(none.status, SnapshotStatus::Unconfigured);
  EXPECT_EQ(none.message, "Sem login do Codex. Rode `codex login` com sua conta ChatGPT.");
  EXPECT_EQ(codex({}).status, SnapshotStatus::Unconfigured);
}

TEST_F(ProviderWire, KimiRequestCountersAndPlan) {
  const Source s = folder("kimi");
  // Three files compete and k-1 has to win: old.json gives no expiry, and login.JSON is passed
  // over for its upper-case extension although it expires far later. The expiry has a fraction, so
  // it must be read as a number that need not be whole.
  tmp_.write("kimi/credentials/kimi-code.json", R"({"access_token":"k-1","expires_at":)" + std::to_string(kNow + 600) + ".5}");
  tmp_.write("kimi/credentials/old.json", R"({"access_token":"k-0"})");
  tmp_.write("kimi/credentials/login.JSON", R"({"access_token":"k-upper","expires_at":99999999999})");
  // The base_url of another table comes first and must not be used. The right header is indented
  // and has trailing spaces, and its address ends in a slash that must not be doubled in the
  // request path.
  tmp_.write("kimi/config.toml", "[other]\nbase_url = \"https://nowhere.invalid\"\n\n  [providers.\"managed:kimi-code\"]  \n"
                                 "type = \"kimi\"\nbase_url = \"" + server_.origin() + "/coding/v1/\"\n");
  // Ratios become percentages held at 100, so 1.37 gives 100.0. A negative ratio drops its window,
  // while 0 is a real value and stays; that leaves two windows out of three.
  server_.respond(test::ScriptedResponse{200, R"({"usages":{
      "limit_5h":{"used_ratio":1.37,"reset_time":"2026-06-15T15:00:00Z"},
      "limit_7d":{"used_ratio":-0.1},
      "limit_month_total":{"used_ratio":0}},
      "user":{"membership":{"level":"LEVEL_ADVANCED"}}})"});
  const Snapshot snap = kimi({s});
  EXPECT_EQ(snap.status, SnapshotStatus::Ok);
  EXPECT_EQ(snap.plan, "Allegro");
  ASSERT_EQ(snap.windows.size(), 2u);
  EXPECT_EQ(snap.windows[0], (UsageWindow{"five_hour", "Sessão · 5h", 100.0, parseRfc3339("2026-06-15T15:00:00Z")}));
  EXPECT_EQ(snap.windows[1], (UsageWindow{"month", "Mês", 0.0, std::nullopt}));
  EXPECT_FALSE(snap.tokens);
  const auto r = server_.received().at(0);
  EXPECT_EQ(r.path, "/coding/v1/usages");
  EXPECT_EQ(r.headers.at("authorization"), "Bearer k-1");
  EXPECT_EQ(r.headers.at("accept"), "application/json");
}

TEST_F(ProviderWire, KimiStatusRowsAndExpiry) {
  const Source s = folder("kimi");
  tmp_.write("kimi/credentials/a.json", R"({"access_token":"k","expires_at":)" + std::to_string(kNow + 600) + "}");
  struct Case {
    int status;
    std::string body;
    SnapshotStatus expected;
    std::optional<std::string> message;
  };
  // The first row has a level with no plan name of its own, which is shown as it came. The second
  // has usages, but none under a known limit, and that is an error rather than an empty success.
  const Case cases[] = {
      {200, R"({"usages":{"limit_7d":{"used_ratio":0.5}},"user":{"membership":{"level":"LEVEL_PRO_MAX"}}})", SnapshotStatus::Ok, std::nullopt},
      {200, R"({"usages":{"other":{"used_ratio":0.5}},"user":{"membership":{"level":"LEVEL_BASIC"}}})", SnapshotStatus::Error,
       "O Kimi não informou limites para este plano."},
      {200, "oops", SnapshotStatus::Error, "resposta inesperada do Kimi"},
      {401, "{}", SnapshotStatus::Error, "O Kimi recusou o token. Use o Kimi Code para renovar."},
      {403, "{}", SnapshotStatus::Error, "O Kimi recusou o token. Use o Kimi Code para renovar."},
      {500, "{}", SnapshotStatus::Error, "Kimi respondeu 500"},
  };
  for (const auto& c : cases) {
    server_.respond(test::ScriptedResponse{c.status, c.body});
    const Snapshot snap = kimi({s});
    EXPECT_EQ(snap.status, c.expected) << c.status;
    EXPECT_EQ(snap.message, c.message) << c.status;
    if (c.expected == SnapshotStatus::Ok) {
      EXPECT_EQ(snap.plan, "LEVEL_PRO_MAX");
    }
  }
  EXPECT_EQ(server_.received().back().path, "/coding/v1/usages") << "the default base address";

  // A first base_url in plain http sends to the default, even with an https one after it.
  tmp_.write("kimi/config.toml", "[providers.\"managed:kimi-code\"]\nbase_url = \"http://localhost:1/x\"\nbase_url = \"https://nowhere.invalid\"\n");
  server_.respond(test::ScriptedResponse{200, R"({"usages":{"limit_5h":{"used_ratio":0.1}}})"});
  EXPECT_EQ(kimi({s}).status, SnapshotStatus::Ok);

  sys_.environment["METERLY_KIMI_API"] = "http://localhost:1";
  EXPECT_EQ(kimi({s}).message, "sem conexão com o Kimi");

  const std::size_t before = server_.requestCount();
  // 0.9 s after the clock already counts as expired, while the 600 s used above passes. The API
  // address is still the unusable one from the step before, yet the expiry message is the one
  // expected, so the login is judged first.
  tmp_.write("kimi/credentials/a.json", R"({"access_token":"k","expires_at":)" + std::to_string(kNow) + ".9}");
  EXPECT_EQ(kimi({s}).message, "O login do Kimi Code renova a cada 15 min. Use o Kimi Code para atualizar.");
  EXPECT_EQ(server_.requestCount(), before);
  // No source at all and a folder without credentials are both a missing login.
  EXPECT_EQ(kimi({}).message, "Sem login do Kimi Code. Rode `kimi login`.");
  EXPECT_EQ(kimi({folder("empty")}).status, SnapshotStatus::Unconfigured);
}

}  // namespace
}  // namespace meterly
