// libcurl back end of the HTTPS client. Easy handles are kept in a pool so that connections are reused across
// requests; each request takes one handle for itself.
#include <curl/curl.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/http.hpp"
#include "platform/files.hpp"
#include "util/text.hpp"

#include <stdexcept>

namespace meterly {
namespace {

std::string lowerAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return std::string(s);
}

struct BodySink {
  std::string* body;
  std::size_t limit;
  bool overflowed = false;
};

std::size_t onBody(char* data, std::size_t size, std::size_t n, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  // Answers are bounded; refuse to buffer without end.
  if (sink->body->size() + size * n > sink->limit) {
    sink->overflowed = true;
    return 0;
  }
  sink->body->append(data, size * n);
  return size * n;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* user) {
  auto* response = static_cast<HttpResponse*>(user);
  const std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    response->headers.clear();  // a new response (after 100 Continue) starts its own headers
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    response->headers.emplace_back(lowerAscii(std::string(line.substr(0, colon))), trim(line.substr(colon + 1)));
  }
  return size * n;
}

class CurlClient final : public HttpClient {
 public:
  explicit CurlClient(const HttpClientOptions& options) : options_(options) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    if (options_.extraCaFile) {
      // The system's bundle and the extra certificates together: CURLOPT_CAINFO alone would replace the first.
      std::string bundle;
      if (const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW); info && info->cainfo) {
        bundle = readFile(info->cainfo);
      }
      if (bundle.empty()) bundle = readFile("/etc/ssl/certs/ca-certificates.crt");
      // The named file must be a regular file of a sensible size: a FIFO or a device would hang or never end.
      std::error_code why;
      const auto extra = platform::readRegularFile(*options_.extraCaFile, 16 * 1024 * 1024, &why);
      if (!extra && why != std::errc::no_such_file_or_directory) {
        throw std::runtime_error("METERLY_CA_FILE não é um arquivo comum legível de até 16 MiB: " +
                                 pathToUtf8(*options_.extraCaFile));
      }
      caBundle_ = bundle + "\n" + extra.value_or("");
    }
  }
  ~CurlClient() override {
    for (CURL* h : idle_) curl_easy_cleanup(h);
  }

  HttpResult get(const HttpRequest& request) override {
    if (request.url.compare(0, 8, "https://") != 0) {
      return HttpError{HttpErrorKind::Insecure, "only https:// addresses are used"};
    }
    if (!headersAreSafe(request)) return HttpError{HttpErrorKind::Other, "a header value holds a control character"};
    CURL* h = take();
    if (!h) return HttpError{HttpErrorKind::Other, "cannot start a request"};
    HttpResponse response;
    curl_slist* headers = nullptr;
    std::string authorization;
    if (request.bearer) {
      authorization = "Authorization: Bearer " + *request.bearer;
      headers = curl_slist_append(headers, authorization.c_str());
    }
    for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
    // curl adds an Expect or Accept of its own only when not given; nothing else is implied.
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.value_or(options_.timeout).count()));
    curl_easy_setopt(h, CURLOPT_USERAGENT, request.userAgent ? request.userAgent->c_str() : options_.userAgent.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    BodySink sink{&response.body, request.maxBodyBytes};
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &response);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    if (!caBundle_.empty()) {
      curl_blob blob{caBundle_.data(), caBundle_.size(), CURL_BLOB_NOCOPY};
      curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    }
    const CURLcode code = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    // The header list held the token: wipe it before the memory is reused.
    std::fill(authorization.begin(), authorization.end(), '\0');
    give(h);
    if (code != CURLE_OK) {
      HttpErrorKind kind = HttpErrorKind::Other;
      switch (code) {
        case CURLE_OPERATION_TIMEDOUT: kind = HttpErrorKind::Timeout; break;
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING: kind = HttpErrorKind::Connect; break;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE: kind = HttpErrorKind::Tls; break;
        case CURLE_UNSUPPORTED_PROTOCOL: kind = HttpErrorKind::Insecure; break;
        default: break;
      }
      // A status line that came before the failure says the server answered and the body then failed.
      return HttpError{kind, sink.overflowed ? "answer too large" : curl_easy_strerror(code), static_cast<int>(status)};
    }
    response.status = static_cast<int>(status);
    return response;
  }

 private:
  static std::string readFile(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }
  CURL* take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        CURL* h = idle_.back();
        idle_.pop_back();
        return h;
      }
    }
    return curl_easy_init();
  }
  void give(CURL* h) {
    std::lock_guard lock(mutex_);
    idle_.push_back(h);
  }

  HttpClientOptions options_;
  std::string caBundle_;
  std::mutex mutex_;
  std::vector<CURL*> idle_;
};

}  // namespace

std::shared_ptr<HttpClient> makeHttpClient(const HttpClientOptions& options) {
  return std::make_shared<CurlClient>(options);
}

}  // namespace meterly
