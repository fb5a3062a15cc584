/*
 * Answers HTTPS requests on loopback as a test dictates. The constructor takes the process-wide
 * certificates, binds a free port and runs the httplib server on its own thread. Requests arrive
 * in handle, which records a copy, takes the current script and turns the ScriptedResponse it
 * gives into a plain, delayed, cut or endless answer. mutex_ guards the script, the record and
 * stop_, while stopping_ wakes handlers that are waiting, so shutdown has to set stop_ and notify
 * before it joins the thread.
 */
#include "support/tls_server.hpp"

#include <httplib.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace meterly::test {

namespace fs = std::filesystem;

const TestCertificates& testCertificates() {
  // The static's initialiser runs once even when threads race here. If it throws, the static stays
  // unset and the next call tries again.
  static const TestCertificates certs = [] {
    // The process id keeps test processes running side by side from overwriting each other's keys.
    const fs::path dir = fs::temp_directory_path() / ("meterly-test-ca-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    TestCertificates c{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before openssl reads it.
    std::ofstream(dir / "ext.cnf") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                                      "basicConstraints=critical,CA:FALSE\n"
                                      "extendedKeyUsage=serverAuth\n";
    const std::string d = dir.string();
    // Three steps joined by &&: a self-signed CA, a key and signing request for the server, then
    // the CA's signature over that request with ext.cnf. Each needs the files of the step before.
    const std::string script =
        "cd '" + d + "' && "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem "
        "-days 2 -subj '/CN=Meterly Test CA' -addext basicConstraints=critical,CA:TRUE "
        "-addext keyUsage=critical,keyCertSign,cRLSign && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr "
        "-subj '/CN=localhost' && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
        "-extfile ext.cnf";
    if (std::system((script + " >openssl.log 2>&1").c_str()) != 0) {
      throw std::runtime_error("openssl could not make the test certificates (see " + d + "/openssl.log)");
    }
    return c;
  }();
  return certs;
}

TlsServer::TlsServer() {
#ifdef SIGPIPE
  // A client that hangs up while an answer is being written must not end the test process.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  const auto& certs = testCertificates();
  server_ = std::make_unique<httplib::SSLServer>(certs.certFile.c_str(), certs.keyFile.c_str());
  if (!server_->is_valid()) throw std::runtime_error("the TLS server could not load its certificate");
  // One pattern takes GET requests for every path, which leaves the choice of answer to the
  // script.
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the TLS server could not bind");
  // Binding came first, so port_ is already known. The loop below holds the constructor until the
  // server runs, so a test can connect at once.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

TlsServer::~TlsServer() {
  {
    // Setting stop_ under the lock keeps a handler from testing it, missing the notification and
    // then sleeping on.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  // Waiting handlers must be released here, because the listening thread cannot finish while a
  // request is still held.
  stopping_.notify_all();
  server_->stop();
  thread_.join();
}

std::string TlsServer::origin() const { return "https://localhost:" + std::to_string(port_); }

// The new script serves later requests; one already past its copy in handle keeps the old script.
void TlsServer::respond(std::function<ScriptedResponse(const ReceivedRequest&)> script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

void TlsServer::respond(ScriptedResponse fixed) {
  respond([fixed](const ReceivedRequest&) { return fixed; });
}

// Returns a copy, so the caller can walk it while further requests arrive.
std::vector<ReceivedRequest> TlsServer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::size_t TlsServer::requestCount() const {
  std::lock_guard lock(mutex_);
  return received_.size();
}

void TlsServer::handle(const httplib::Request& req, httplib::Response& res) {
  ReceivedRequest r;
  r.method = req.method;
  r.path = req.path;
  // httplib has already decoded the parameters and sorted them by key: "b=2&a=1" is recorded as
  // "a=1&b=2".
  for (const auto& [k, v] : req.params) r.query += (r.query.empty() ? "" : "&") + k + "=" + v;
  for (const auto& [k, v] : req.headers) {
    std::string name = k;
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    r.headers[name] = v;
  }
  std::function<ScriptedResponse(const ReceivedRequest&)> script;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the answer is worked out, so a request that hangs is already counted. The
    // script is copied out and run without the lock, which lets it call respond or received
    // itself.
    received_.push_back(r);
    script = script_;
  }
  const ScriptedResponse answer = script ? script(r) : ScriptedResponse{};
  if (answer.hang || answer.delay.count() > 0) {
    std::unique_lock lock(mutex_);
    if (answer.hang) {
      stopping_.wait(lock, [this] { return stop_; });
    } else {
      stopping_.wait_for(lock, answer.delay, [this] { return stop_; });
    }
  }
  res.status = answer.status;
  for (const auto& [k, v] : answer.headers) res.set_header(k, v);
  if (answer.endless) {
    const std::string head = answer.body;
    const auto trickle = answer.trickle;
    res.set_chunked_content_provider(
        answer.contentType.c_str(), [this, head, trickle](std::size_t offset, httplib::DataSink& sink) {
          // httplib calls this repeatedly with the number of bytes sent so far, so the head goes
          // out at offset 0 and blanks follow.
          if (offset == 0 && !head.empty()) return sink.write(head.data(), head.size());
          static const std::string blanks(64 << 10, ' ');
          const std::size_t size = trickle.count() > 0 ? 1 : blanks.size();
          if (trickle.count() > 0) {
            std::unique_lock lock(mutex_);
            // True means stop_ was set, which ends the stream; a plain timeout lets one more blank
            // through.
            if (stopping_.wait_for(lock, trickle, [this] { return stop_; })) return false;
          } else {
            std::lock_guard lock(mutex_);
            if (stop_) return false;
          }
          return sink.write(blanks.data(), size);  // false once the client has gone
        });
    return;
  }
  if (!answer.cutAfterBytes) {
    res.set_content(answer.body, answer.contentType.c_str());
    return;
  }
  // With body "{}" and a cut of 1, two bytes are declared and "{" is sent. A cut beyond the body's
  // end sends all of it.
  const std::string sent = answer.body.substr(0, *answer.cutAfterBytes);
  const bool stall = answer.stallAfterBytes;
  res.set_content_provider(answer.body.size(), answer.contentType.c_str(),
                           [this, sent, stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             if (offset == 0 && !sent.empty()) sink.write(sent.data(), sent.size());
                             if (stall) {
                               std::unique_lock lock(mutex_);
                               stopping_.wait(lock, [this] { return stop_; });
                             }
                             return false;  // ends the connection short of the declared length
                           });
}

}  // namespace meterly::test
