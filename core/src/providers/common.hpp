#pragma once
// Small pieces the adapters share.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/sources.hpp"
#include "platform/http.hpp"
#include "util/json_types.hpp"

namespace meterly {

// Login and configuration files are a few kilobytes; anything larger is not one.
inline constexpr std::uintmax_t kMaxLoginFileBytes = 1024 * 1024;

// The whole text of a login or configuration file; nothing when it is not a regular file, is larger than
// kMaxLoginFileBytes or cannot be read.
std::optional<std::string> readLoginFile(const std::filesystem::path& path);

// "chatgpt.com" from "https://chatgpt.com:443/x": the host name of an origin, as the messages name it.
std::string originHost(std::string_view origin);

// The login-choice rule shared by the adapters that may find a login in several folders: a later login
// replaces the current choice when the choice has no expiry, or when the later one expires at the same time
// or after it.
bool laterLoginWins(const std::optional<std::int64_t>& chosenExpiry, const std::optional<std::int64_t>& laterExpiry);

// A login and the folder it came from.
template <class Login>
struct FoundLogin {
  Login login;
  const Source* source = nullptr;
};

// The login an adapter uses: every login `read(source)` gives (a list, in the order found), folder after
// folder, each replacing the choice when `laterWins(chosen, later)` says so.
template <class ReadFn, class LaterWinsFn>
auto chooseLogin(const std::vector<Source>& sources, ReadFn read, LaterWinsFn laterWins) {
  using Login = typename std::invoke_result_t<ReadFn, const Source&>::value_type;
  std::optional<FoundLogin<Login>> chosen;
  for (const auto& source : sources) {
    for (auto& login : read(source)) {
      if (!chosen || laterWins(chosen->login, login)) chosen = FoundLogin<Login>{std::move(login), &source};
    }
  }
  return chosen;
}

// The login in one file, as a list of none or one, for chooseLogin.
template <class ParseFn>
auto loginInFile(const std::filesystem::path& path, ParseFn parse) {
  using Login = typename std::invoke_result_t<ParseFn, std::string_view>::value_type;
  std::vector<Login> found;
  if (const auto text = readLoginFile(path)) {
    if (auto login = parse(*text)) found.push_back(std::move(*login));
  }
  return found;
}

// What a service's answers mean to the user: the message for each status it gives a meaning, and the
// messages for no answer, another status (followed by its number) and a 200 whose body is not JSON.
struct StatusMessage {
  int status;
  std::string_view message;
};
struct AnswerMessages {
  std::string noConnection;
  std::string_view invalidAnswer;
  std::string_view otherStatus;
  std::span<const StatusMessage> byStatus;
};

// The outcome of one usage request: the document of a 200 answer, or the message the snapshot shows.
struct JsonAnswer {
  std::optional<Json> body;
  std::string error;
  std::optional<HttpResponse> response;  // whatever came back, for headers such as retry-after
};

// Sends the request and reads the answer as JSON, with the messages of `messages`.
JsonAnswer fetchJson(HttpClient& http, const HttpRequest& request, const AnswerMessages& messages);

}  // namespace meterly
