// Claude's usage answer mapped to windows.
#include "providers/claude/claude.hpp"
#include "windows_check.hpp"

// Input that does not parse as JSON ends the run early, so checkWindows sees what claudeWindows
// makes of parsed documents.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace meterly;
  const Json body = parseJsonDocument(fuzz::text(data, size));
  if (body.is_discarded()) return 0;
  fuzz::checkWindows("claude", claudeWindows(body));
  return 0;
}
