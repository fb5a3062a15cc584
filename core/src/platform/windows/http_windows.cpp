// WinHTTP back end of the HTTPS client: one session for the client (connections are reused), certificate
// verification by the system, redirects off, a time-out on every step bounded by the request's total budget.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/windows/unique_handle.hpp"
#include "util/background.hpp"
#include "util/text.hpp"
#include "platform/http.hpp"

namespace meterly {
namespace {


HttpError lastError(const char* what) {
  const DWORD code = GetLastError();
  HttpErrorKind kind = HttpErrorKind::Other;
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT: kind = HttpErrorKind::Timeout; break;
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: kind = HttpErrorKind::Connect; break;
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA: kind = HttpErrorKind::Tls; break;
    default: break;
  }
  return HttpError{kind, std::string(what) + " failed (" + std::to_string(code) + ")"};
}

// The request handle and the total time of the request: when the time runs out while a call is blocked on
// the handle, the handle is closed to end that call, so the budget holds even when a server trickles or hangs.
// WinHTTP documents closing as the way to cancel an asynchronous request ("WinHttpCloseHandle function",
// learn.microsoft.com/windows/win32/api/winhttp/nf-winhttp-winhttpclosehandle); for these synchronous calls it
// is relied on as it works, and where it does not (Wine) the caller has stopped waiting at the deadline
// anyway. Every call on the handle goes through `call`: none starts once the time is out, none touches the
// handle after it was closed, and exactly one side closes it.
class GuardedRequest {
 public:
  GuardedRequest(HINTERNET request, std::chrono::steady_clock::time_point deadline) : request_(request) {
    // The handle is this object's from here on, a watch that cannot start included.
    struct CloseUnlessKept {
      HINTERNET handle;
      bool kept = false;
      ~CloseUnlessKept() {
        if (!kept) WinHttpCloseHandle(handle);
      }
    } owner{request};
    thread_ = std::thread([this, deadline] {
      std::unique_lock lock(mutex_);
      if (cv_.wait_until(lock, deadline, [this] { return done_; })) return;
      expired_ = true;
      if (!inCall_) return;  // between calls: the next one sees the time is out and never starts
      closedByWatch_ = true;
      lock.unlock();
      WinHttpCloseHandle(request_);
    });
    owner.kept = true;
  }
  ~GuardedRequest() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
    if (!closedByWatch_) WinHttpCloseHandle(request_);
  }
  GuardedRequest(const GuardedRequest&) = delete;
  GuardedRequest& operator=(const GuardedRequest&) = delete;

  // Runs one WinHTTP call on the handle; FALSE, as a failed call, once the time is out.
  template <class Call>
  BOOL call(Call&& use) {
    {
      std::lock_guard lock(mutex_);
      if (expired_) {
        SetLastError(ERROR_WINHTTP_TIMEOUT);
        return FALSE;
      }
      inCall_ = true;
    }
    const BOOL ok = use(request_);
    const DWORD error = GetLastError();
    {
      std::lock_guard lock(mutex_);
      inCall_ = false;
    }
    SetLastError(error);
    return ok;
  }

  bool expired() {
    std::lock_guard lock(mutex_);
    return expired_;
  }

 private:
  HINTERNET request_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  bool expired_ = false;
  bool inCall_ = false;
  bool closedByWatch_ = false;
  std::thread thread_;
};

class WinHttpClient final : public HttpClient, public std::enable_shared_from_this<WinHttpClient> {
 public:
  explicit WinHttpClient(const HttpClientOptions& options) : options_(options) {
    // The user's own proxy settings (the ones a browser uses, a PAC script included), which Windows 8.1 and
    // later resolve for WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY; older systems refuse that mode, and get the
    // machine's WinHTTP proxy ("WinHttpOpen function", learn.microsoft.com/windows/win32/api/winhttp).
    const std::wstring agent = utf8ToWide(options.userAgent);
    session_ = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                           WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session_) {
      session_ = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0);
    }
  }
  ~WinHttpClient() override {
    if (session_) WinHttpCloseHandle(session_);
  }

  HttpResult get(const HttpRequest& request) override {
    if (request.url.compare(0, 8, "https://") != 0) {
      return HttpError{HttpErrorKind::Insecure, "only https:// addresses are used"};
    }
    if (options_.extraCaFile) {
      // Extra trusted certificates are not wired into WinHTTP yet: refuse rather than trust less or more.
      return HttpError{HttpErrorKind::Tls, "METERLY_CA_FILE is not supported by the Windows client"};
    }
    if (!session_) return HttpError{HttpErrorKind::Other, "WinHTTP is not available"};
    const auto deadline = std::chrono::steady_clock::now() + request.timeout.value_or(options_.timeout);
    // The request runs on a worker and the caller waits at most until the deadline: not every WinHTTP
    // honours its receive time-out or a close during a blocked read (Wine does neither), and the total
    // budget must hold all the same. A worker left behind finishes on its own and its answer is dropped.
    // The worker holds the client, so its session outlives a caller that stopped waiting.
    auto answer = runDetached([self = shared_from_this(), request, deadline]() -> HttpResult {
      try {
        return self->run(request, deadline);
      } catch (...) {
        return HttpError{HttpErrorKind::Other, "request failed"};
      }
    });
    if (answer.wait_until(deadline + std::chrono::milliseconds(50)) != std::future_status::ready) {
      return HttpError{HttpErrorKind::Timeout, "time-out"};
    }
    return answer.get();
  }

 private:
  HttpResult run(const HttpRequest& request, std::chrono::steady_clock::time_point deadline) {
    auto remainingMs = [&] {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      return static_cast<int>(std::max<long long>(1, left.count()));
    };

    std::wstring url = utf8ToWide(request.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts) || parts.nScheme != INTERNET_SCHEME_HTTPS) {
      return HttpError{HttpErrorKind::Insecure, "not an https:// address"};
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);

    platform::InternetHandle connection(WinHttpConnect(session_, host.c_str(), parts.nPort, 0));
    if (!connection) return lastError("connect");
    HINTERNET rawRequest = WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                              WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
    if (!rawRequest) return lastError("open request");
    GuardedRequest guarded(rawRequest, deadline);
    HttpResult result = perform(guarded, request, remainingMs());
    // A whole answer that came in just before the deadline stays an answer.
    if (std::holds_alternative<HttpError>(result) && guarded.expired()) {
      // A status already received stays known: the body stalled after it.
      HttpError timedOut{HttpErrorKind::Timeout, "time-out"};
      if (const auto* partial = std::get_if<HttpError>(&result)) timedOut.status = partial->status;
      return timedOut;
    }
    return result;
  }

  HttpResult perform(GuardedRequest& guarded, const HttpRequest& request, int timeoutMs) {
    DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
    guarded.call([&](HINTERNET req) {
      return WinHttpSetOption(req, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects);
    });
    const int t = timeoutMs;
    guarded.call([&](HINTERNET req) { return WinHttpSetTimeouts(req, t, t, t, t); });

    if (!headersAreSafe(request)) return HttpError{HttpErrorKind::Other, "a header value holds a control character"};
    std::wstring headers;
    if (request.bearer) headers += L"Authorization: Bearer " + utf8ToWide(*request.bearer) + L"\r\n";
    if (request.userAgent) headers += L"User-Agent: " + utf8ToWide(*request.userAgent) + L"\r\n";
    for (const auto& [name, value] : request.headers) headers += utf8ToWide(name) + L": " + utf8ToWide(value) + L"\r\n";
    const BOOL sent = guarded.call([&](HINTERNET req) {
      return WinHttpSendRequest(req, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                                headers.empty() ? 0 : static_cast<DWORD>(-1), WINHTTP_NO_REQUEST_DATA, 0, 0, 0);
    });
    SecureZeroMemory(headers.data(), headers.size() * sizeof(wchar_t));  // it held the token
    if (!sent) return lastError("send");
    if (!guarded.call([](HINTERNET req) { return WinHttpReceiveResponse(req, nullptr); })) return lastError("receive");

    HttpResponse response;
    DWORD status = 0, size = sizeof status;
    guarded.call([&](HINTERNET req) {
      return WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    });
    response.status = static_cast<int>(status);
    DWORD rawSize = 0;
    guarded.call([&](HINTERNET req) {
      return WinHttpQueryHeaders(req, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &rawSize,
                                 WINHTTP_NO_HEADER_INDEX);
    });
    if (rawSize) {
      std::wstring raw(rawSize / sizeof(wchar_t), L'\0');
      if (guarded.call([&](HINTERNET req) {
            return WinHttpQueryHeaders(req, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(),
                                       &rawSize, WINHTTP_NO_HEADER_INDEX);
          })) {
        const std::string text = utf16ToUtf8(std::wstring_view(raw.data(), rawSize / sizeof(wchar_t)));
        std::size_t start = text.find("\r\n");  // skip the status line
        while (start != std::string::npos && start + 2 < text.size()) {
          const std::size_t end = text.find("\r\n", start + 2);
          const std::string line = text.substr(start + 2, end == std::string::npos ? std::string::npos : end - start - 2);
          if (const auto colon = line.find(':'); colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (char& c : name) {
              if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            }
            std::string value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
            response.headers.emplace_back(std::move(name), std::move(value));
          }
          start = end;
        }
      }
    }
    // From here on the server has answered: a failure of the body keeps the status it gave.
    const auto bodyFailed = [&response](HttpError error) {
      error.status = response.status;
      return error;
    };
    for (;;) {
      DWORD available = 0;
      if (!guarded.call([&](HINTERNET req) { return WinHttpQueryDataAvailable(req, &available); })) {
        return bodyFailed(lastError("read"));
      }
      if (available == 0) break;
      if (response.body.size() + available > request.maxBodyBytes) {
        return bodyFailed(HttpError{HttpErrorKind::Other, "answer too large"});
      }
      const std::size_t at = response.body.size();
      response.body.resize(at + available);
      DWORD got = 0;
      if (!guarded.call([&](HINTERNET req) { return WinHttpReadData(req, response.body.data() + at, available, &got); })) {
        return bodyFailed(lastError("read"));
      }
      response.body.resize(at + got);
    }
    return response;
  }

  HttpClientOptions options_;
  HINTERNET session_ = nullptr;
};

}  // namespace

std::shared_ptr<HttpClient> makeHttpClient(const HttpClientOptions& options) {
  return std::make_shared<WinHttpClient>(options);
}

}  // namespace meterly
