/*
 * Finds a page file by comparing the name in a request with the table compiled into the program,
 * and derives the content type from the name's ending. Results point into that table, so callers
 * must not free them.
 */
#include "host/page_files.hpp"

namespace meterly_page {
extern const meterly::EmbeddedFile kFiles[];
extern const std::size_t kFileCount;
}  // namespace meterly_page

namespace meterly::shell {

const EmbeddedFile* pageFileAt(std::string_view path) {
  // "app.js?v=2" is looked up as "app.js", and "?v=2" alone becomes index.html.
  std::string_view name = path.substr(0, path.find_first_of("?#"));
  if (name.empty()) name = "index.html";
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) return nullptr;
  for (std::size_t i = 0; i < meterly_page::kFileCount; ++i) {
    if (name == meterly_page::kFiles[i].name) return &meterly_page::kFiles[i];
  }
  return nullptr;
}

const char* pageContentType(std::string_view name) {
  const auto ends = [name](std::string_view suffix) {
    // The size check keeps the subtraction from wrapping on names shorter than the suffix.
    return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
  };
  if (ends(".html")) return "text/html";
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".png")) return "image/png";
  if (ends(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

}  // namespace meterly::shell
