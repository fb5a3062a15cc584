#include "providers/common.hpp"

#include "platform/files.hpp"

namespace meterly {

std::optional<std::string> readLoginFile(const std::filesystem::path& path) {
  return platform::readRegularFile(path, kMaxLoginFileBytes);
}

std::string originHost(std::string_view origin) {
  if (const auto scheme = origin.find("://"); scheme != std::string_view::npos) origin.remove_prefix(scheme + 3);
  // User information before the host ("user:password@") is no part of the name shown: it may be a secret.
  const std::string_view authority = origin.substr(0, origin.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) origin.remove_prefix(at + 1);
  return std::string(origin.substr(0, origin.find_first_of(":/?#")));
}

bool laterLoginWins(const std::optional<std::int64_t>& chosenExpiry, const std::optional<std::int64_t>& laterExpiry) {
  // A choice without expiry yields even to another without one, so the last of such logins stays.
  if (!chosenExpiry) return true;
  return laterExpiry && *laterExpiry >= *chosenExpiry;
}

JsonAnswer fetchJson(HttpClient& http, const HttpRequest& request, const AnswerMessages& messages) {
  JsonAnswer answer;
  HttpResult result = http.get(request);
  bool bodyRead = true;
  if (auto* response = std::get_if<HttpResponse>(&result)) {
    answer.response = std::move(*response);
  } else {
    const HttpError& error = std::get<HttpError>(result);
    if (error.status == 0) {
      answer.error = messages.noConnection;
      return answer;
    }
    // The server answered, then its body failed (cut short, not decodable, too large, stalled): that
    // status with a body that cannot be read, never "no connection".
    answer.response = HttpResponse{};
    answer.response->status = error.status;
    bodyRead = false;
  }
  const int status = answer.response->status;
  if (status == 200) {
    // An unreadable body gets the same discarded value as unparsable text, so both end in
    // invalidAnswer.
    Json body = bodyRead ? parseJsonDocument(answer.response->body) : Json(Json::value_t::discarded);
    if (body.is_discarded()) {
      answer.error = std::string(messages.invalidAnswer);
    } else {
      answer.body = std::move(body);
    }
    return answer;
  }
  for (const auto& row : messages.byStatus) {
    if (row.status == status) {
      answer.error = std::string(row.message);
      return answer;
    }
  }
  answer.error = std::string(messages.otherStatus) + std::to_string(status);
  return answer;
}

}  // namespace meterly
