#pragma once
// The popover page's files, compiled into the program (see cmake/embed.cmake), as both desktop hosts serve
// them: looked up by the path of a request under the page's origin, with their content type and the content
// security policy every answer carries.
#include <string_view>

#include "util/embedded.hpp"

namespace meterly::shell {

inline constexpr const char* kPageContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

// The file a request for `path` (what follows the origin's "/", query and fragment allowed) names; null for
// anything else, folders included.
const EmbeddedFile* pageFileAt(std::string_view path);

const char* pageContentType(std::string_view name);

}  // namespace meterly::shell
