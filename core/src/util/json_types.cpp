#include "util/json_types.hpp"

namespace meterly {

std::string dumpCompact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace meterly
