#pragma once
// The seam of the one HTTPS client of the process: GET with headers and a bearer token, certificate
// verification always on, no redirects followed (an Authorization header never travels to another host), a
// total time-out per request. One back end per OS: libcurl on Linux, WinHTTP on Windows.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>


namespace meterly {

struct HttpRequest {
  std::string url;  // https only
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> bearer;     // sent as "Authorization: Bearer …"; never logged or put in an error
  std::optional<std::string> userAgent;  // replaces the client's default for this request
  // A download's own bounds; usage answers keep the client's (16 MiB, the client's time-out).
  std::size_t maxBodyBytes = kDefaultMaxBody;
  std::optional<std::chrono::milliseconds> timeout;

  static constexpr std::size_t kDefaultMaxBody = 16u * 1024 * 1024;
};

struct HttpResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in the order received
  std::string body;

  // The first header of that name (compared without regard to ASCII case).
  std::optional<std::string> header(std::string_view name) const;
};

enum class HttpErrorKind : std::uint8_t { Insecure, Connect, Tls, Timeout, Other };

// Why no whole response arrived. `detail` is for people reading a terminal; it never holds a token.
struct HttpError {
  HttpErrorKind kind = HttpErrorKind::Other;
  std::string detail;
  // The status the server had answered with when the body then failed (cut short, not decodable, larger
  // than the client keeps, stalled until the time-out); 0 when no status line came.
  int status = 0;
};

using HttpResult = std::variant<HttpResponse, HttpError>;

// Whether a text can travel as a header value: no control character (a line break would start a header of
// its own). Tab is allowed.
bool isHeaderSafe(std::string_view text);

// Whether every header value and the bearer are free of control characters: a line break in a value would
// add headers of its own, so such a request is never sent.
bool headersAreSafe(const HttpRequest& request);

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual HttpResult get(const HttpRequest& request) = 0;
};

struct HttpClientOptions {
  // A fixed text, not the program's version: the services rate-limit by agent, and this is the one they see.
  std::string userAgent = "Meterly/0.1.0";
  std::chrono::milliseconds timeout = std::chrono::seconds(15);
  // A PEM file of CA certificates trusted in addition to the system's (METERLY_CA_FILE).
  std::optional<std::filesystem::path> extraCaFile;
};

// The client of this OS, shared: a request left behind by a caller that stopped waiting holds it until it
// ends. Fails (nothing) only when the back end cannot start.
std::shared_ptr<HttpClient> makeHttpClient(const HttpClientOptions& options);

}  // namespace meterly
