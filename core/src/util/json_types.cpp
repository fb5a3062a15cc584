#include "util/json_types.hpp"

namespace meterly {

std::string dumpCompact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

// Whether the brackets outside strings nest at most kMaxJsonDepth deep; also false on a NUL byte.
bool withinDepth(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\0') return false;
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace

Json parseJsonDocument(std::string_view text, const Json::parser_callback_t& callback) {
  if (!withinDepth(text)) return Json(Json::value_t::discarded);
  return Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
}

}  // namespace meterly
