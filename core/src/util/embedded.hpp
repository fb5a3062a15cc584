#pragma once
#include <cstddef>
#include <span>

namespace meterly {

// One file compiled into the program (see cmake/embed.cmake).
struct EmbeddedFile {
  const char* name;
  std::span<const unsigned char> bytes;
};

}  // namespace meterly
