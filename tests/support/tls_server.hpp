#pragma once
// A real HTTPS server on loopback for wire tests: a CA and a certificate for localhost made at test time
// with the openssl command, and a cpp-httplib server whose answers each test scripts. It records every request
// it receives so tests can check paths and headers.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

namespace meterly::test {

struct ReceivedRequest {
  std::string method;
  std::string path;
  std::string query;
  std::map<std::string, std::string> headers;  // names in lower case
};

struct ScriptedResponse {
  ScriptedResponse(int s = 200, std::string b = "{}", std::vector<std::pair<std::string, std::string>> h = {})
      : status(s), body(std::move(b)), headers(std::move(h)) {}
  static ScriptedResponse hanging() {
    ScriptedResponse r;
    r.hang = true;
    return r;
  }

  int status = 200;
  std::string body = "{}";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string contentType = "application/json";
  std::chrono::milliseconds delay{0};
  bool hang = false;  // holds the request until the server stops
  // The body's whole length is declared but only this many bytes are sent before the connection ends (or,
  // with stallAfterBytes, before the server goes silent until it stops).
  std::optional<std::size_t> cutAfterBytes;
  bool stallAfterBytes = false;
  // The body never ends: after `body`, chunks of blanks follow (one every `trickle`, or as fast as the
  // connection takes them) until the client hangs up or the server stops.
  bool endless = false;
  std::chrono::milliseconds trickle{0};
};

// The CA and certificate, made once per test process.
struct TestCertificates {
  std::filesystem::path caFile;
  std::filesystem::path certFile;
  std::filesystem::path keyFile;
};
const TestCertificates& testCertificates();

class TlsServer {
 public:
  TlsServer();
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  // "https://localhost:<port>"
  std::string origin() const;
  int port() const { return port_; }

  // Every request gets the answer the function gives; the default answers 200 "{}".
  void respond(std::function<ScriptedResponse(const ReceivedRequest&)> script);
  void respond(ScriptedResponse fixed);

  std::vector<ReceivedRequest> received() const;
  std::size_t requestCount() const;

 private:
  void handle(const httplib::Request& req, httplib::Response& res);

  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopping_;
  bool stop_ = false;
  std::function<ScriptedResponse(const ReceivedRequest&)> script_;
  std::vector<ReceivedRequest> received_;
};

}  // namespace meterly::test
