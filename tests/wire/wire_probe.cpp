// A Windows program for the wire tests under Wine: it runs one request with the WinHTTP client, or the
// Claude adapter, and prints the outcome as JSON, so that a test on the host can script the server and check
// both sides. `trust CAFILE` adds the test CA to this Wine prefix's root store.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "runtime/runtime.hpp"
#include "util/json_types.hpp"
#include "util/text.hpp"
#include "net/http.hpp"
#include "platform/system.hpp"
#include "providers/claude/claude.hpp"
#include "providers/codex/codex.hpp"
#include "providers/grok/grok.hpp"
#include "providers/kimi/kimi.hpp"
#include "providers/dispatch.hpp"

namespace {

using namespace meterly;

// Runs one command and reports by exit code and JSON on stdout. `trust` is handled before a client
// exists; `get` turns one response or error into JSON, and the provider names build a Runtime
// around the same client and run that provider's fetch over the given paths. A failed request
// still prints and exits with 0, so the caller has to read the JSON; main's other codes mean a bad
// command line or a failed `trust`.
int trust(const std::string& file) {
  std::ifstream f(file, std::ios::binary);
  std::stringstream pem;
  pem << f.rdbuf();
  const std::string text = pem.str();
  DWORD size = 0;
  // The first call, without a buffer, only yields the decoded size; the second fills a buffer of
  // that size.
  if (!CryptStringToBinaryA(text.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) return 2;
  std::string der(size, '\0');
  if (!CryptStringToBinaryA(text.c_str(), 0, CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()), &size,
                            nullptr, nullptr)) {
    return 2;
  }
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (!store) return 3;
  // Replacing an existing entry lets the command run again on the same prefix without failing.
  const BOOL ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                   size, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  CertCloseStore(store, 0);
  return ok ? 0 : 4;
}

// These words are what the host's test compares, so they must stay stable. Kinds without a name
// here become "other", and `detail` tells them apart.
const char* kindName(HttpErrorKind k) {
  switch (k) {
    case HttpErrorKind::Insecure: return "insecure";
    case HttpErrorKind::Connect: return "connect";
    case HttpErrorKind::Tls: return "tls";
    case HttpErrorKind::Timeout: return "timeout";
    default: return "other";
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Keeps Windows from opening an error dialog, which would hang a run that nobody watches.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  if (argc < 2) return 2;
  const std::string command = argv[1];
  if (command == "trust" && argc == 3) return trust(argv[2]);
  auto& system = platform::hostSystem();
  HttpClientOptions options;
  if (auto t = system.env("PROBE_TIMEOUT_MS")) options.timeout = std::chrono::milliseconds(std::stoi(*t));
  auto client = makeHttpClient(options);
  Json out = Json::object();
  if (command == "get" && argc >= 3) {
    HttpRequest request;
    request.url = argv[2];
    // Arguments come in pairs; a last flag without a value is ignored.
    for (int i = 3; i + 1 < argc; i += 2) {
      const std::string key = argv[i];
      if (key == "--bearer") request.bearer = argv[i + 1];
      else if (key == "--ua") request.userAgent = argv[i + 1];
      else request.headers.emplace_back(key.substr(2), argv[i + 1]);
    }
    const HttpResult result = client->get(request);
    if (const auto* r = std::get_if<HttpResponse>(&result)) {
      out["status"] = r->status;
      out["body"] = r->body;
      Json headers = Json::object();
      // If a name repeats, the later value replaces the earlier one.
      for (const auto& [k, v] : r->headers) headers[k] = v;
      out["headers"] = headers;
    } else {
      const auto& e = std::get<HttpError>(result);
      out["error"] = kindName(e.kind);
      out["detail"] = e.detail;
    }
  } else if (command == "claude" || command == "codex" || command == "kimi" || command == "grok") {
    std::vector<Source> sources;
    for (int i = 2; i < argc; ++i) sources.push_back(Source{"Windows", argv[i], pathFromUtf8(argv[i]), std::nullopt});
    // Log reads that outlive the fetch hold the runtime themselves.
    const auto runtime = std::make_shared<Runtime>(platform::sharedHostSystem(), platform::sharedSystemClock(), client);
    // The context is built on a reference to the runtime, which therefore has to be declared
    // before it.
    RefreshContext context(*runtime, {}, std::chrono::seconds(5));
    const auto fetch = command == "claude"  ? fetchClaude
                       : command == "codex" ? fetchCodex
                       : command == "kimi"  ? fetchKimi
                                            : fetchGrok;
    out = toJson(fetch(sources, context));
  } else {
    // Also reached by `get` without an address and by `trust` with the wrong number of arguments.
    return 2;
  }
  std::cout << dumpCompact(out) << std::endl;
  return 0;
}
