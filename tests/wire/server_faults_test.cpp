// What each service's adapter makes of a server that misbehaves after the connection is made: it never
// answers, goes silent part way through the body, hangs up mid-body, sends a body that never ends (fast or a
// byte at a time) or one larger than the client keeps. Every case ends as an error snapshot with the
// service's own text (a hang would meet CTest's time-out), and the client keeps no more than its cap.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>

#include "providers/claude/claude.hpp"
#include "providers/codex/codex.hpp"
#include "providers/dispatch.hpp"
#include "providers/grok/grok.hpp"
#include "providers/kimi/kimi.hpp"
#include "support/fake_system.hpp"
#include "support/grok_auth.hpp"
#include "support/temp_dir.hpp"
#include "support/test_runtime.hpp"
#include "support/tls_server.hpp"
#include "util/text.hpp"

namespace meterly {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

constexpr std::int64_t kNow = test::grok::kNow;

struct Service {
  const char* name;
  std::function<Snapshot(const std::vector<Source>&, RefreshContext&)> fetch;
  std::string noConnection;  // nothing usable came back: no answer at all within the budget
  std::string invalid;       // the server answered, and then its body failed
};

class ServerFaults : public testing::Test {
 protected:
  void SetUp() override {
    clock_.utc = UtcTime(seconds(kNow));
    clock_.monotonic = steady_clock::time_point(hours(1000));
    sys_.environment["METERLY_GROK_AUTH"] = "https://auth.test";
    tmp_.write("claude/.credentials.json",
               R"({"claudeAiOauth":{"accessToken":"fake-claude","expiresAt":)" + std::to_string((kNow + 3600) * 1000) + "}}");
    tmp_.write("codex/auth.json", R"({"tokens":{"access_token":"fake-codex","account_id":"acc-1"}})");
    tmp_.write("kimi/credentials/kimi-code.json", R"({"access_token":"fake-kimi","expires_at":)" + std::to_string(kNow + 600) + "}");
    tmp_.write(".grok/auth.json", "{\"https://auth.test::user\":" + test::grok::entry("fake-grok", std::nullopt) + "}");
  }
  std::vector<Source> login(const char* folder) {
    const fs::path dir = tmp_.path() / folder;
    return {Source{"Windows", pathToUtf8(dir), dir, std::nullopt}};
  }
  // The client with a whole budget per request.
  void budget(milliseconds timeout) {
    HttpClientOptions options;
    options.extraCaFile = test::testCertificates().caFile;
    options.timeout = timeout;
    runtime_.setClient(makeHttpClient(options));
  }

  // Each service gets a server of its own: a request held until the server stops keeps one of its threads.
  void serveFrom(const test::TlsServer& server) {
    for (const char* name : {"METERLY_CLAUDE_API", "METERLY_CHATGPT_WEB", "METERLY_KIMI_API", "METERLY_GROK_API"}) {
      sys_.environment[name] = server.origin();
    }
  }

  test::TempDir tmp_;
  // Owned with the runtime: work the runtime starts may outlive the test's frame.
  const std::shared_ptr<platform::FakeSystem> system_ = std::make_shared<platform::FakeSystem>();
  const std::shared_ptr<platform::FakeClock> sharedClock_ = std::make_shared<platform::FakeClock>();
  platform::FakeSystem& sys_ = *system_;
  platform::FakeClock& clock_ = *sharedClock_;
  test::TestRuntime runtime_{system_, sharedClock_};
};

TEST_F(ServerFaults, EveryServiceTurnsABrokenAnswerIntoItsOwnError) {
  const Service services[] = {
      {"claude", fetchClaude, "Sem conexão com a API da Anthropic", "Resposta de uso inválida"},
      {"codex", fetchCodex, "sem conexão com localhost", "resposta inesperada do ChatGPT"},
      {"kimi", fetchKimi, "sem conexão com o Kimi", "resposta inesperada do Kimi"},
      {"grok", fetchGrok, "sem conexão com localhost", "resposta inesperada do Grok"},
  };
  const char* folders[] = {"claude", "codex", "kimi", ".grok"};

  enum class Expect { NoConnection, Invalid };
  struct Fault {
    const char* what;
    test::ScriptedResponse response;
    milliseconds budget;
    Expect expect;
  };
  const std::string start = R"({"five_hour":{"utilization":10)";
  const auto cut = [&](bool stall) {
    test::ScriptedResponse r{200, start + std::string(4096, ' ') + "}}"};
    r.cutAfterBytes = start.size();
    r.stallAfterBytes = stall;
    return r;
  };
  const auto endless = [&](milliseconds trickle) {
    test::ScriptedResponse r{200, start};
    r.endless = true;
    r.trickle = trickle;
    return r;
  };
  const Fault faults[] = {
      {"never answers", test::ScriptedResponse::hanging(), seconds(3), Expect::NoConnection},
      {"goes silent mid-body", cut(true), seconds(3), Expect::Invalid},
      {"hangs up mid-body", cut(false), seconds(30), Expect::Invalid},
      {"a body that never ends", endless(milliseconds(0)), seconds(30), Expect::Invalid},
      {"a body that never ends, a byte at a time", endless(milliseconds(20)), seconds(3), Expect::Invalid},
      {"a body larger than the client keeps", test::ScriptedResponse{200, std::string(17 << 20, ' ')}, seconds(30),
       Expect::Invalid},
  };

  for (std::size_t i = 0; i < std::size(services); ++i) {
    const Service& service = services[i];
    const auto sources = login(folders[i]);
    test::TlsServer server;
    serveFrom(server);
    for (const auto& fault : faults) {
      budget(fault.budget);
      server.respond(fault.response);
      const std::size_t before = server.requestCount();
      RefreshContext context(*runtime_, {}, seconds(5));
      const Snapshot s = service.fetch(sources, context);
      const std::string label = std::string(service.name) + ": " + fault.what;
      EXPECT_EQ(s.status, SnapshotStatus::Error) << label;
      EXPECT_EQ(s.message, fault.expect == Expect::NoConnection ? service.noConnection : service.invalid) << label;
      EXPECT_TRUE(s.windows.empty()) << label;
      EXPECT_GE(server.requestCount() - before, 1u) << label << ": the request was made";
    }
  }
}

TEST_F(ServerFaults, ABodyThatNeverEndsStopsAtTheClientsCap) {
  // The client hangs up once it holds more than it keeps, well before its time budget would end the request.
  test::TlsServer server;
  test::ScriptedResponse endless{200, "{"};
  endless.endless = true;
  server.respond(endless);
  budget(seconds(120));
  HttpRequest request;
  request.url = server.origin() + "/usage";
  request.maxBodyBytes = 1 << 20;
  const HttpResult result = runtime_.client().get(request);
  ASSERT_TRUE(std::holds_alternative<HttpError>(result));
  const auto& error = std::get<HttpError>(result);
  EXPECT_EQ(error.status, 200);
  EXPECT_NE(error.kind, HttpErrorKind::Timeout);
#ifndef _WIN32
  EXPECT_EQ(error.detail, "answer too large");
#endif
}

}  // namespace
}  // namespace meterly
