// The Grok adapter: login choice, renewal through a stand-in grok program that rewrites auth.json, and the two
// billing requests against a TLS server on loopback.
#include <gtest/gtest.h>

#include <fstream>

#include "support/grok_auth.hpp"
#include "support/test_runtime.hpp"
#include "util/text.hpp"
#include "support/fake_system.hpp"
#include "providers/dispatch.hpp"
#include "providers/grok/grok.hpp"
#include "support/env.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_server.hpp"

namespace meterly {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

using namespace test::grok;

// Runs fetchGrok end to end against a loopback server, with a small program in place of the real
// grok tool. The fixture copies that program to .grok/bin/grok, login() writes auth.json beside
// it, and answer() scripts the two billing replies, all before fetch() is called. A login close to
// or past its expiry makes the adapter run the tool and read auth.json again before it sends
// anything. The GROK_ variables steer what the tool does. runtime_ is declared after the system
// and clock it is built from, and after the server and folder that must outlive it.
class GrokWire : public testing::Test {
 protected:
  void SetUp() override {
    clock_.utc = UtcTime(seconds(kNow));
    sys_.environment["METERLY_GROK_API"] = server_.origin();
    // Must match the part before ::user in the keys login() writes, since that is how the adapter
    // finds its entry in auth.json.
    sys_.environment["METERLY_GROK_AUTH"] = "https://auth.test";
    HttpClientOptions options;
    options.extraCaFile = test::testCertificates().caFile;
    runtime_.setClient(makeHttpClient(options));
    home_ = tmp_.mkdir(".grok");
    tmp_.mkdir(".grok/bin");
    // The program lies beside the test executable. bin has to exist first, as copy_file does not
    // create folders, and a missing program throws here and fails the test early.
    fs::copy_file(platform::hostSystem().executablePath()->parent_path() / "runner_child", home_ / "bin" / "grok");
  }
  // Replaces the whole file with a single entry. The stream is a temporary, so the file is flushed
  // and closed by the end of the statement and the next fetch sees it complete.
  void login(std::optional<std::int64_t> expires, const std::string& key = "k-1") {
    std::ofstream(home_ / "auth.json") << "{\"https://auth.test::user\":" << entry(key, expires) << "}";
  }
  Snapshot fetch() {
    RefreshContext context(*runtime_, {}, seconds(5));
    return fetchGrok({Source{"Windows", pathToUtf8(home_), home_, std::nullopt}}, context);
  }
  void answer(test::ScriptedResponse credits, test::ScriptedResponse monthly) {
    // Both requests go to the same path, so the query alone tells them apart. The replies are
    // captured by value because the handler runs after answer() has returned.
    server_.respond([credits, monthly](const test::ReceivedRequest& r) { return r.query == "format=credits" ? credits : monthly; });
  }

  test::TlsServer server_;
  test::TempDir tmp_;
  // Owned with the runtime: work the runtime starts may outlive the test's frame.
  const std::shared_ptr<platform::FakeSystem> system_ = std::make_shared<platform::FakeSystem>();
  const std::shared_ptr<platform::FakeClock> sharedClock_ = std::make_shared<platform::FakeClock>();
  platform::FakeSystem& sys_ = *system_;
  platform::FakeClock& clock_ = *sharedClock_;
  test::TestRuntime runtime_{system_, sharedClock_};
  fs::path home_;
};

TEST_F(GrokWire, BothRequestsWindowsAndPlan) {
  login(kNow + 86400);
  answer({200, R"({"config":{"creditUsagePercent":12,"currentPeriod":{"end":"2026-06-20T00:00:00Z"}}})"},
         {200, R"({"config":{"monthlyLimit":{"val":50},"used":{"val":12.5}}})"});
  const Snapshot s = fetch();
  EXPECT_EQ(s.status, SnapshotStatus::Ok);
  EXPECT_EQ(s.plan, "SuperGrok");
  ASSERT_EQ(s.windows.size(), 2u);
  EXPECT_EQ(s.windows[0].id, "seven_day");
  // The monthly window is computed as used over limit: 12.5 of 50 is 25 percent.
  EXPECT_EQ(s.windows[1].usedPercent, 25.0);
  const auto requests = server_.received();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/v1/billing");
  // The credits request goes first; StatusRows depends on that order when it expects a single
  // request after a failed one.
  EXPECT_EQ(requests[0].query, "format=credits");
  EXPECT_EQ(requests[1].query, "");
  EXPECT_EQ(requests[1].headers.at("authorization"), "Bearer k-1");
  EXPECT_EQ(requests[1].headers.at("accept"), "application/json");
}

TEST_F(GrokWire, EmptyAuthVariableMeansTheDefaultIssuer) {
  // Two logins, so the token sent shows which issuer was looked up. Taking the variable literally
  // would match the key "::user" and send k-empty.
  std::ofstream(home_ / "auth.json") << "{\"::user\":" << entry("k-empty", std::nullopt) << ",\""
                                     << kGrokAuthDefault << "::user\":" << entry("k-default", std::nullopt) << "}";
  sys_.environment["METERLY_GROK_AUTH"] = "";
  answer({200, R"({"config":{"currentPeriod":{}}})"}, {200, R"({"config":{}})"});
  EXPECT_EQ(fetch().status, SnapshotStatus::Ok);
  ASSERT_FALSE(server_.received().empty());
  EXPECT_EQ(server_.received().back().headers.at("authorization"), "Bearer k-default");
}

TEST_F(GrokWire, StatusRows) {
  login(std::nullopt);
  struct Case {
    int status;
    std::string body;
    int monthlyStatus;
    std::string monthlyBody;
    SnapshotStatus expected;
    std::optional<std::string> message;
    std::size_t requests;
  };
  // A credits reply that is refused or unreadable ends the fetch after one request. Once credits
  // gave a usable period, a failing monthly reply is ignored. In the last row neither reply yields
  // a window, because a limit of 0 has no percentage, and that is an error.
  const Case cases[] = {
      {401, "{}", 200, "{}", SnapshotStatus::Error, "O Grok recusou o token. Abra o Grok para renovar o login.", 1},
      {403, "{}", 200, "{}", SnapshotStatus::Error, "O Grok recusou o token. Abra o Grok para renovar o login.", 1},
      {500, "{}", 200, "{}", SnapshotStatus::Error, "Grok respondeu 500", 1},
      {200, "nope", 200, "{}", SnapshotStatus::Error, "resposta inesperada do Grok", 1},
      {200, R"({"config":{"currentPeriod":{}}})", 500, "{}", SnapshotStatus::Ok, std::nullopt, 2},
      {200, "{}", 200, R"({"config":{"monthlyLimit":{"val":0}}})", SnapshotStatus::Error,
       "O Grok não informou limites para este plano.", 2},
  };
  for (const auto& c : cases) {
    answer({c.status, c.body}, {c.monthlyStatus, c.monthlyBody});
    const std::size_t before = server_.requestCount();
    const Snapshot s = fetch();
    EXPECT_EQ(s.status, c.expected) << c.status << " " << c.body;
    EXPECT_EQ(s.message, c.message) << c.status << " " << c.body;
    EXPECT_EQ(server_.requestCount() - before, c.requests) << c.status << " " << c.body;
  }
  sys_.environment["METERLY_GROK_API"] = "https://localhost:1";
  EXPECT_EQ(fetch().message, "sem conexão com localhost");
}

TEST_F(GrokWire, RenewalRewritesTheLogin) {
  const fs::path ran = tmp_.path() / "ran.txt";
  const fs::path fresh = tmp_.path() / "fresh.json";
  std::ofstream(fresh) << "{\"https://auth.test::user\":" << entry("k-renewed", kNow + 86400) << "}";
  test::ScopedEnv mark("GROK_RAN", pathToUtf8(ran));
  answer({200, R"({"config":{"currentPeriod":{}}})"}, {500, "{}"});

  // Expiring within two minutes: the tool runs; it leaves the same login, which is still good.
  login(kNow + 90, "k-same");
  // 90 seconds is inside the two-minute margin, so the tool runs, yet the unchanged login has not
  // expired and is still used.
  EXPECT_EQ(fetch().status, SnapshotStatus::Ok);
  EXPECT_TRUE(fs::exists(ran));
  EXPECT_EQ(server_.received().back().headers.at("authorization"), "Bearer k-same");

  // Expired an hour ago, and the tool renews it: the new login is used.
  {
    test::ScopedEnv from("GROK_WRITE_FROM", pathToUtf8(fresh));
    test::ScopedEnv to("GROK_WRITE_TO", pathToUtf8(home_ / "auth.json"));
    login(kNow - 3600, "k-old");
    EXPECT_EQ(fetch().status, SnapshotStatus::Ok);
    EXPECT_EQ(server_.received().back().headers.at("authorization"), "Bearer k-renewed");
  }

  // Expired, and the renewal fails: no request, the expiry message.
  {
    test::ScopedEnv exit("GROK_EXIT", "1");
    // Puts the expired login back, because the step before left k-renewed in auth.json and that
    // would need no renewal.
    login(kNow - 3600, "k-old");
    const std::size_t before = server_.requestCount();
    const Snapshot s = fetch();
    EXPECT_EQ(s.message, "Token do Grok expirou. Abra o Grok uma vez para renovar.");
    EXPECT_EQ(server_.requestCount(), before);
  }

  // Far from expiry: the tool is not run.
  fs::remove(ran);
  // The marker was just removed, so finding it again after this fetch would mean the tool had run.
  login(kNow + 86400);
  fetch();
  EXPECT_FALSE(fs::exists(ran));

  // fetchGrok takes the context by non-const reference, which a plain temporary cannot bind to.
  // The unique_ptr holds it until the end of the full expression, after the message has been
  // compared.
  EXPECT_EQ(fetchGrok({}, *std::make_unique<RefreshContext>(*runtime_, std::stop_token{}, seconds(5))).message,
            "Sem login do Grok. Rode `grok login`.");
}

}  // namespace
}  // namespace meterly
