#pragma once
#include <string>

#include <nlohmann/json.hpp>

namespace meterly {

// JSON values keep their members in insertion order: member order is part of every wire format here.
using Json = nlohmann::ordered_json;

// Compact text (no spaces or line breaks); invalid UTF-8 in strings is replaced, never an error.
// Floats are written in the shortest form that reads back the same, whole values with ".0", NaN and
// infinities as null.
std::string dumpCompact(const Json& value);

}  // namespace meterly
