#include "providers/common.hpp"

#include "platform/files.hpp"

namespace meterly {

std::optional<std::string> readLoginFile(const std::filesystem::path& path) {
  return platform::readRegularFile(path, kMaxLoginFileBytes);
}

std::string originHost(std::string_view origin) {
  if (const auto scheme = origin.find("://"); scheme != std::string_view::npos) origin.remove_prefix(scheme + 3);
  return std::string(origin.substr(0, origin.find_first_of(":/")));
}

bool laterLoginWins(const std::optional<std::int64_t>& chosenExpiry, const std::optional<std::int64_t>& laterExpiry) {
  if (!chosenExpiry) return true;
  return laterExpiry && *laterExpiry >= *chosenExpiry;
}

JsonAnswer fetchJson(HttpClient& http, const HttpRequest& request, const AnswerMessages& messages) {
  JsonAnswer answer;
  HttpResult result = http.get(request);
  auto* response = std::get_if<HttpResponse>(&result);
  if (!response) {
    answer.error = messages.noConnection;
    return answer;
  }
  answer.response = std::move(*response);
  const int status = answer.response->status;
  if (status == 200) {
    Json body = Json::parse(answer.response->body, nullptr, false);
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
