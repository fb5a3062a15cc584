/*
 * Turns environment variables into the client's options and into each service's origin; an empty
 * variable counts as one that is not set.
 */
#include "net/http.hpp"

namespace meterly {

HttpClientOptions httpOptionsFromEnvironment(platform::System& system) {
  HttpClientOptions options;
  if (auto ca = system.env("METERLY_CA_FILE"); ca && !ca->empty()) options.extraCaFile = std::filesystem::path(*ca);
  return options;
}

std::optional<std::string> serviceOrigin(platform::System& system, std::string_view envName,
                                         std::string_view defaultOrigin) {
  std::string origin(defaultOrigin);
  if (auto value = system.env(envName); value && !value->empty()) origin = *value;
  if (origin.size() <= 8 || origin.compare(0, 8, "https://") != 0) return std::nullopt;
  while (origin.size() > 8 && origin.back() == '/') origin.pop_back();
  return origin;
}

}  // namespace meterly
