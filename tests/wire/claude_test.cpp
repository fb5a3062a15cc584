// The Claude adapter against a real HTTPS server on loopback that speaks Anthropic's usage format.
#include <gtest/gtest.h>

#include <chrono>

#include "support/test_runtime.hpp"
#include "util/text.hpp"
#include "support/fake_system.hpp"
#include "providers/claude/claude.hpp"
#include "providers/dispatch.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_server.hpp"

namespace meterly {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Runs fetchClaude end to end. The fixture writes login files into a temporary folder and points
// the adapter at its loopback server through the fake environment; a test then scripts an answer,
// fetches, and compares both the Snapshot and what the server received. The fake clock starts at
// the instant below and moves when a test advances it, so expiry and back-off can be checked to
// the second. Request counts and the 429 back-off outlast a single fetch, so loops compare counts
// with an earlier reading. An answer has to be scripted before the fetch that should see it.
constexpr std::int64_t kNowMs = 1781524800000;  // 2026-06-15T12:00:00Z

// The JSON is spliced by hand and nothing is escaped. `extra` lands inside claudeAiOauth after the
// expiry, so it must bring its own leading comma: token t, expiry 5 and extra ,"x":1 give
// {"claudeAiOauth":{"accessToken":"t","expiresAt":5,"x":1},"other":1}. Without an expiry the key
// is left out altogether, not written as null.
std::string credentials(const std::string& token, std::optional<std::int64_t> expiresAt, const std::string& extra = "") {
  std::string s = R"({"claudeAiOauth":{"accessToken":")" + token + "\"";
  if (expiresAt) s += ",\"expiresAt\":" + std::to_string(*expiresAt);
  return s + extra + "},\"other\":1}";
}

// GoogleTest builds a new fixture object for each test, so server, folder, clock and back-off
// start fresh. Member order matters: runtime_ is built from system_ and sharedClock_ and so
// follows them, and being last it is destroyed first, while the server and the folder still exist.
class ClaudeWire : public testing::Test {
 protected:
  void SetUp() override {
    clock_.utc = UtcTime(milliseconds(kNowMs));
    clock_.monotonic = steady_clock::time_point(hours(1000));
    sys_.environment["METERLY_CLAUDE_API"] = server_.origin();
    HttpClientOptions options;
    // The client has to be told about the test certificate; with default options the connection
    // fails, as ConnectionFailuresAreOneSentence shows.
    options.extraCaFile = test::testCertificates().caFile;
    runtime_.setClient(makeHttpClient(options));
  }

  // With no text the folder exists but holds no credentials file, which the adapter must tell
  // apart from having no folder at all. Names must differ within a test if the logins are to stay
  // separate, since the name decides the path.
  Source source(const std::string& name, const std::optional<std::string>& credentialsText) {
    const fs::path dir = tmp_.mkdir(name);
    if (credentialsText) tmp_.write(fs::path(name) / ".credentials.json", *credentialsText);
    return Source{"Windows", pathToUtf8(dir), dir, std::nullopt};
  }
  // Each fetch gets a new context with a default stop token, which can never request a stop. What
  // carries over from one fetch to the next, such as the back-off, sits in the runtime.
  Snapshot fetch(const std::vector<Source>& sources) {
    RefreshContext context(*runtime_, {}, seconds(5));
    return fetchClaude(sources, context);
  }
  // Expires one hour (3600000 ms) after the fake now, far enough that the 120 seconds
  // BackOffAfter429HoldsRequests advances do not expire it.
  std::vector<Source> oneLogin(const std::string& extra = "") {
    return {source("a", credentials("tok-a", kNowMs + 3600000, extra))};
  }

  test::TlsServer server_;
  test::TempDir tmp_;
  // Owned with the runtime: work the runtime starts may outlive the test's frame.
  const std::shared_ptr<platform::FakeSystem> system_ = std::make_shared<platform::FakeSystem>();
  const std::shared_ptr<platform::FakeClock> sharedClock_ = std::make_shared<platform::FakeClock>();
  platform::FakeSystem& sys_ = *system_;
  platform::FakeClock& clock_ = *sharedClock_;
  test::TestRuntime runtime_{system_, sharedClock_};
};

TEST_F(ClaudeWire, SendsTheUsageRequestAndReadsWindows) {
  // The body mixes the accepted forms: a whole and a fractional percentage, a reset time and a
  // null one, and an unknown key that must be ignored rather than spoil the answer.
  server_.respond(test::ScriptedResponse{
      200, R"({"five_hour":{"utilization":38,"resets_at":"2026-06-15T14:00:00.5+00:00"},"seven_day":{"utilization":12.5,"resets_at":null},"extra":true})"});
  const Snapshot s = fetch(oneLogin(R"(,"subscriptionType":"max","rateLimitTier":"default_claude_max_20x")"));
  EXPECT_EQ(s.status, SnapshotStatus::Ok);
  EXPECT_FALSE(s.message);
  // Built from two fields of the login file, not from the answer: type max with a tier ending in
  // max_20x gives "Max 20x", while a type alone gives just "Pro" or "Max" in the tests below.
  EXPECT_EQ(s.plan, "Max 20x");
  ASSERT_EQ(s.windows.size(), 2u);
  // The answer writes the offset as +00:00 and the expectation as Z; both are the same instant,
  // and the half second must survive.
  EXPECT_EQ(s.windows[0], (UsageWindow{"five_hour", "Sessão · 5h", 38.0, parseRfc3339("2026-06-15T14:00:00.5Z")}));
  EXPECT_EQ(s.windows[1], (UsageWindow{"seven_day", "Semana", 12.5, std::nullopt}));
  ASSERT_TRUE(s.tokens) << "the log figures come with every outcome";
  EXPECT_FALSE(s.readingLogs);

  const auto requests = server_.received();
  // Must stop the test on a mismatch, because requests[0] below would otherwise read past an empty
  // list.
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, "/api/oauth/usage");
  EXPECT_EQ(r.query, "");
  EXPECT_EQ(r.headers.at("authorization"), "Bearer tok-a");
  EXPECT_EQ(r.headers.at("anthropic-beta"), "oauth-2025-04-20");
  EXPECT_EQ(r.headers.at("accept"), "application/json");
  EXPECT_EQ(r.headers.at("user-agent"), "claude-code/2.1.0");
}

TEST_F(ClaudeWire, EveryStatusRow) {
  struct Case {
    int status;
    std::string body;
    SnapshotStatus expected;
    std::optional<std::string> message;
  };
  // An object without windows is a valid answer with nothing to show, whereas a 200 whose body is
  // not JSON is an error. 401 and 403 have separate texts because the user has to do different
  // things about them.
  const Case cases[] = {
      {200, "{}", SnapshotStatus::Ok, std::nullopt},
      {200, "not json", SnapshotStatus::Error, "Resposta de uso inválida"},
      {200, "", SnapshotStatus::Error, "Resposta de uso inválida"},
      {401, "{}", SnapshotStatus::Error, "Login do Claude Code inválido. Abra o Claude Code para renovar."},
      {403, "{}", SnapshotStatus::Error,
       "Este login não tem acesso aos limites (token só de inferência?). Faça login com `claude`."},
      {500, "{}", SnapshotStatus::Error, "API de uso respondeu 500"},
      {302, "", SnapshotStatus::Error, "API de uso respondeu 302"},  // a redirect is not followed
      {429, "{}", SnapshotStatus::Error, "Limite de consultas atingido; tento de novo em alguns minutos."},
  };
  const auto sources = oneLogin(R"(,"subscriptionType":"pro")");
  for (const auto& c : cases) {
    // A back-off left by an earlier row would hold the next request and break its count. Clearing
    // it here keeps the rows independent of their order.
    runtime_->claudeBackoff().set(std::nullopt);
    // Location points back at this same server, so a client that followed the 302 would make a
    // second request and fail the before + 1 check below.
    server_.respond(test::ScriptedResponse{c.status, c.body, {{"Location", server_.origin() + "/elsewhere"}}});
    const std::size_t before = server_.requestCount();
    const Snapshot s = fetch(sources);
    EXPECT_EQ(s.status, c.expected) << c.status;
    EXPECT_EQ(s.message, c.message) << c.status;
    // The plan comes from the login file, so it is known even when the service refuses or answers
    // nonsense.
    EXPECT_EQ(s.plan, "Pro");
    EXPECT_TRUE(s.windows.empty());
    EXPECT_TRUE(s.tokens) << "log figures after every outcome";
    EXPECT_EQ(server_.requestCount(), before + 1) << c.status;
    // Searches the whole encoded snapshot, so a token leaking into any encoded field fails the
    // row, not just one in the message.
    EXPECT_EQ(encodeSnapshot(s).find("tok-a"), std::string::npos);
  }
}

TEST_F(ClaudeWire, BackOffAfter429HoldsRequests) {
  server_.respond(test::ScriptedResponse{429, "{}", {{"Retry-After", "120"}}});
  const auto sources = oneLogin();
  EXPECT_EQ(fetch(sources).status, SnapshotStatus::Error);
  EXPECT_EQ(server_.requestCount(), 1u);
  // The good answer is in place before the held fetch, so a request sent too early would show up
  // twice: in the count and in the missing message.
  server_.respond(test::ScriptedResponse{200, "{}"});
  clock_.advance(seconds(119));
  const Snapshot held = fetch(sources);
  EXPECT_EQ(held.message, "Limite de consultas atingido; tento de novo em alguns minutos.");
  EXPECT_EQ(server_.requestCount(), 1u) << "no request while backing off";
  // This makes 120 seconds since the 429, exactly the Retry-After value. At 119 the adapter still
  // holds and at 120 it asks again, so the end of the wait is inclusive.
  clock_.advance(seconds(1));
  EXPECT_EQ(fetch(sources).status, SnapshotStatus::Ok);
  EXPECT_EQ(server_.requestCount(), 2u);
}

TEST_F(ClaudeWire, LoginChoiceAcrossSources) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> first, second;
    const char* token;
  };
  // Expiries are compared in whole seconds and a tie goes to the later source. In the last row
  // kNowMs + 3600999 and kNowMs + 3600000 both fall in second 1781528400, so tok-2 wins although
  // tok-1 lasts 999 ms longer. The expiries given all lie at least one second ahead, so no row is
  // decided by an expired login.
  const Case cases[] = {
      {"later expiry wins", kNowMs + 3600000, kNowMs + 86400000, "Bearer tok-2"},
      {"equal expiry: the later source", kNowMs + 3600000, kNowMs + 3600000, "Bearer tok-2"},
      {"no expiry is displaced", std::nullopt, kNowMs + 1000, "Bearer tok-2"},
      {"an expiry is never displaced by none", kNowMs + 1000, std::nullopt, "Bearer tok-1"},
      {"earlier expiry loses", kNowMs + 86400000, kNowMs + 3600000, "Bearer tok-1"},
      {"the same second is an equal expiry", kNowMs + 3600999, kNowMs + 3600000, "Bearer tok-2"},
  };
  // Gives each case its own pair of folders (x1 and y1, x2 and y2), so no login file is shared
  // between cases.
  int n = 0;
  for (const auto& c : cases) {
    ++n;
    const auto sources = std::vector<Source>{source("x" + std::to_string(n), credentials("tok-1", c.first)),
                                             source("y" + std::to_string(n), credentials("tok-2", c.second))};
    const std::size_t before = server_.requestCount();
    fetch(sources);
    // Stops here if nothing was sent; otherwise back() below would show the previous case's
    // request, or read an empty list in the first. The snapshot is ignored because only the token
    // sent matters.
    ASSERT_EQ(server_.requestCount(), before + 1) << c.name;
    EXPECT_EQ(server_.received().back().headers.at("authorization"), c.token) << c.name;
  }
}

TEST_F(ClaudeWire, NoUsableLoginOrFolder) {
  // No source at all means no folder was found, so there are no log figures either. Below, the
  // folders exist but hold no login: the status is the same, but the text differs and tokens is
  // present.
  const Snapshot none = fetch({});
  EXPECT_EQ(none.status, SnapshotStatus::Unconfigured);
  EXPECT_EQ(none.message, "Pasta .claude não encontrada (Windows nem WSL). Instale e entre no Claude Code.");
  EXPECT_FALSE(none.tokens);

  tmp_.mkdir("dir/.credentials.json");  // a folder, not a file
  // Six ways to have no login: no file, broken JSON, a login without a token, an unrelated object,
  // an array at the top, and a folder in the file's place. They go in one fetch, so a source that
  // threw would spoil the result for the rest.
  const auto sources = std::vector<Source>{
      source("missing", std::nullopt), source("broken", "{not json"), source("shape", R"({"claudeAiOauth":{"expiresAt":1}})"),
      source("other", R"({"somethingElse":{}})"), source("array", "[]"), Source{"Windows", "d", tmp_.path() / "dir", std::nullopt}};
  const Snapshot s = fetch(sources);
  EXPECT_EQ(s.status, SnapshotStatus::Unconfigured);
  EXPECT_EQ(s.message, "Sem login do Claude Code. Rode `claude` e faça login para ver os limites.");
  EXPECT_TRUE(s.tokens);
  EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(ClaudeWire, ExpiredLoginSendsNothing) {
  const Snapshot s = fetch({source("a", credentials("tok", kNowMs - 1000, R"(,"subscriptionType":"max")"))});
  EXPECT_EQ(s.status, SnapshotStatus::Error);
  EXPECT_EQ(s.message, "Token do Claude Code expirou. Abra o Claude Code uma vez para renovar.");
  EXPECT_EQ(s.plan, "Max");
  EXPECT_EQ(server_.requestCount(), 0u);
  // Expiring exactly now counts as expired; so does expiring later within this very second (the expiry
  // counts in whole seconds).
  EXPECT_EQ(fetch({source("b", credentials("tok", kNowMs))}).status, SnapshotStatus::Error);
  // The 999 ms are cut off, leaving second 1781524800, which equals now and so counts as expired.
  // The first usable expiry is kNowMs + 1000, as used in LoginChoiceAcrossSources.
  EXPECT_EQ(fetch({source("c", credentials("tok", kNowMs + 999))}).status, SnapshotStatus::Error);
  EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(ClaudeWire, ConnectionFailuresAreOneSentence) {
  const auto sources = oneLogin();
  const std::string noConnection = "Sem conexão com a API da Anthropic";
  // Plain http is refused before anything is sent.
  sys_.environment["METERLY_CLAUDE_API"] = "http://localhost:" + std::to_string(server_.port());
  // The address names the port of the running server, so the failure comes from the scheme and not
  // from a lack of listeners.
  EXPECT_EQ(fetch(sources).message, noConnection);
  EXPECT_EQ(server_.requestCount(), 0u);
  // A server the client does not trust.
  sys_.environment["METERLY_CLAUDE_API"] = server_.origin();
  // A client without the test certificate cannot verify the server, so the connection ends before
  // a request, and with it the token, is sent.
  runtime_.setClient(makeHttpClient(HttpClientOptions{}));
  EXPECT_EQ(fetch(sources).message, noConnection);
  EXPECT_EQ(server_.requestCount(), 0u) << "the token never reaches an unverified server";
  // Nobody listening.
  HttpClientOptions options;
  // Trust is restored so that the two remaining failures are not certificate errors again.
  options.extraCaFile = test::testCertificates().caFile;
  options.timeout = milliseconds(400);
  runtime_.setClient(makeHttpClient(options));
  sys_.environment["METERLY_CLAUDE_API"] = "https://localhost:1";
  EXPECT_EQ(fetch(sources).message, noConnection);
  // A server that never answers: the client's time-out.
  sys_.environment["METERLY_CLAUDE_API"] = server_.origin();
  server_.respond(test::ScriptedResponse::hanging());
  // The real clock, not clock_: fake time does not move here and could not reveal a hang. Ten
  // seconds leaves ample room above the 400 ms time-out.
  const auto start = steady_clock::now();
  EXPECT_EQ(fetch(sources).message, noConnection);
  EXPECT_LT(steady_clock::now() - start, seconds(10));
}

TEST_F(ClaudeWire, AnAnswerWhoseBodyFailsIsAnInvalidAnswer) {
  // The server answered: whatever then goes wrong with the body, it is not "no connection".
  const std::string body = R"({"five_hour":{"utilization":10,"resets_at":null}})";
  struct Case {
    const char* name;
    test::ScriptedResponse response;
    std::string message;
    milliseconds timeout;  // the client's whole budget
  };
  const auto cut = [&](int status, bool stall) {
    test::ScriptedResponse r{status, body};
    r.cutAfterBytes = 5;
    r.stallAfterBytes = stall;
    return r;
  };
  const Case cases[] = {
      {"cut short", cut(200, false), "Resposta de uso inválida", seconds(30)},
      {"an encoding that does not decode", test::ScriptedResponse{200, body, {{"Content-Encoding", "gzip"}}},
       "Resposta de uso inválida", seconds(30)},
      {"larger than the client keeps", test::ScriptedResponse{200, std::string(17 << 20, ' ')},
       "Resposta de uso inválida", seconds(30)},
      {"a refusal whose body is cut", cut(401, false), "Login do Claude Code inválido. Abra o Claude Code para renovar.",
       seconds(30)},
  };
  const auto sources = oneLogin();
  for (const auto& c : cases) {
    HttpClientOptions options;
    options.extraCaFile = test::testCertificates().caFile;
    options.timeout = c.timeout;
    runtime_.setClient(makeHttpClient(options));
    server_.respond(c.response);
    EXPECT_EQ(fetch(sources).message, c.message) << c.name;
  }
}

TEST_F(ClaudeWire, AnAnswerThatStallsAfterItsFirstBytesIsAnInvalidAnswer) {
  // The client's budget must run out after the status line came and before the body ended. How long the
  // handshake takes depends on the machine, so the budget grows (1, 4, 16, 64 s) until a run's status line
  // came within it: a run that timed out before is no evidence either way and is run again. (Each run leaves
  // one of the server's threads stalled until it stops, so the runs are few.)
  test::ScriptedResponse stall{200, R"({"five_hour":{"utilization":10,"resets_at":null}})"};
  stall.cutAfterBytes = 5;
  stall.stallAfterBytes = true;
  server_.respond(stall);
  const auto sources = oneLogin();
  HttpRequest probe;
  probe.url = server_.origin() + "/api/oauth/usage";
  for (milliseconds budget{1000};; budget *= 4) {
    HttpClientOptions options;
    options.extraCaFile = test::testCertificates().caFile;
    options.timeout = budget;
    runtime_.setClient(makeHttpClient(options));
    const HttpResult direct = runtime_.client().get(probe);
    ASSERT_TRUE(std::holds_alternative<HttpError>(direct));
    const HttpError error = std::get<HttpError>(direct);
    if (error.status == 0 && budget < seconds(64)) continue;  // no status line yet: a longer budget
    EXPECT_EQ(error.kind, HttpErrorKind::Timeout);
    EXPECT_EQ(error.status, 200) << "the status the server had answered with";
    // The same budget through the provider: whatever then goes wrong with the body, it is not "no connection".
    // Its own run may still miss the status line on a busy machine; only a run that got it counts.
    const Snapshot s = fetch(sources);
    if (s.message == "Sem conexão" && budget < seconds(64)) continue;
    EXPECT_EQ(s.message, "Resposta de uso inválida") << "with a budget of " << budget.count() << " ms";
    break;
  }
}

TEST_F(ClaudeWire, ErrorsNeverCarryTheToken) {
  HttpRequest request;
  request.url = "https://localhost:1/api/oauth/usage";
  request.bearer = "sk-secret-value";
  // Calls the client directly, because the adapter replaces the error with its own sentence and
  // would hide what `detail` holds.
  const HttpResult result = runtime_.client().get(request);
  ASSERT_TRUE(std::holds_alternative<HttpError>(result));
  // Looks for a prefix of the token, so a shortened copy is caught too.
  EXPECT_EQ(std::get<HttpError>(result).detail.find("sk-secret"), std::string::npos);
}

}  // namespace
}  // namespace meterly
