#pragma once
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace meterly {

// JSON values keep their members in insertion order: member order is part of every wire format here.
using Json = nlohmann::ordered_json;

// Compact text (no spaces or line breaks); invalid UTF-8 in strings is replaced, never an error.
// Floats are written in the shortest form that reads back the same, whole values with ".0", NaN and
// infinities as null.
std::string dumpCompact(const Json& value);

// The deepest nesting of arrays and objects an outside document may have. Building a deeper one would
// exhaust the stack (in the parser and in the value's copies), so it is refused before anything is built.
inline constexpr int kMaxJsonDepth = 128;

// Parses a whole document from outside (a service's answer, a tool's output, a login or settings file):
// exactly the bytes given (a NUL byte anywhere makes it invalid rather than ending the input), nested at
// most kMaxJsonDepth deep. A discarded value when the text is not such a document; never throws.
Json parseJsonDocument(std::string_view text, const Json::parser_callback_t& callback = nullptr);

}  // namespace meterly
