// Claude Code's session lines: one assistant message with its token usage makes one event.
#include "lib/find.hpp"
#include "lib/json_scan.hpp"
#include "lib/text.hpp"
#include "providers/ledger/ledger.hpp"
#include "providers/ledger/pricing.hpp"

namespace meterly {
namespace {

using json_scan::Cursor;

// hasCacheCreation records that the split by lifetime was present, which zero counts alone
// couldn't show. Pricing uses it to choose between the split and the cacheCreation total.
struct ClaudeUsage {
  std::uint64_t input = 0, output = 0, cacheCreation = 0, cacheRead = 0;
  bool hasCacheCreation = false;
  std::uint64_t write5m = 0, write1h = 0;
};

// Optional members stay empty when absent or null, so handleClaudeLine can tell that from a real
// value. hasMessage does the same for the message object.
struct ClaudeLine {
  std::optional<std::string> type, timestamp, requestId;
  bool hasMessage = false;
  std::optional<std::string> model, id;
  std::optional<ClaudeUsage> usage;
};

// Reads a member that is a string or null (absent); a value of another type fails the line.
bool optionalString(Cursor& c, std::optional<std::string>& out) {
  if (c.null()) {
    out.reset();
    return true;
  }
  std::string_view v;
  std::string scratch;
  // The type is checked before reading, so a number or object in this place fails the line.
  if (c.peek() != '"' || !c.string(v, scratch)) return false;
  out = lossyUtf8(v);
  return true;
}

// A member seen twice fails the line.
bool once(unsigned& seen, unsigned bit) {
  // Each member of an object has its own power of two, and each object its own seen. With seen at
  // 1, bit 4 makes it 5, and a second 4 is refused.
  if (seen & bit) return false;
  seen |= bit;
  return true;
}

bool count(Cursor& c, std::uint64_t& out) { return c.unsignedInteger(out); }

// Null leaves hasCacheCreation false, as if the member were absent. An object sets it even when
// empty, so both lifetimes are then priced from their zero defaults.
bool readCacheCreation(Cursor& c, ClaudeUsage& u) {
  if (c.null()) return true;
  if (c.peek() != '{') return false;
  unsigned seen = 0;
  u.hasCacheCreation = true;
  return c.object([&](std::string_view key) {
    // once() stands before the read, so a duplicate is refused before it can overwrite the first
    // count.
    if (key == "ephemeral_5m_input_tokens") return once(seen, 1) && count(c, u.write5m);
    if (key == "ephemeral_1h_input_tokens") return once(seen, 2) && count(c, u.write1h);
    return c.skipValue();
  });
}

bool readUsage(Cursor& c, std::optional<ClaudeUsage>& out) {
  if (c.null()) {
    out.reset();
    return true;
  }
  if (c.peek() != '{') return false;
  // Filled locally and handed over only on success, so out never holds a half-read usage.
  ClaudeUsage u;
  unsigned seen = 0;
  const bool ok = c.object([&](std::string_view key) {
    if (key == "input_tokens") return once(seen, 1) && count(c, u.input);
    if (key == "output_tokens") return once(seen, 2) && count(c, u.output);
    if (key == "cache_creation_input_tokens") return once(seen, 4) && count(c, u.cacheCreation);
    if (key == "cache_read_input_tokens") return once(seen, 8) && count(c, u.cacheRead);
    if (key == "cache_creation") return once(seen, 16) && readCacheCreation(c, u);
    return c.skipValue();
  });
  if (ok) out = u;
  return ok;
}

bool readMessage(Cursor& c, ClaudeLine& line) {
  if (c.null()) {
    line.hasMessage = false;
    return true;
  }
  if (c.peek() != '{') return false;
  line.hasMessage = true;
  unsigned seen = 0;
  return c.object([&](std::string_view key) {
    if (key == "model") return once(seen, 1) && optionalString(c, line.model);
    if (key == "id") return once(seen, 2) && optionalString(c, line.id);
    if (key == "usage") return once(seen, 4) && readUsage(c, line.usage);
    return c.skipValue();
  });
}

// Reads the line from the outside in: the line's object, then its message, then usage and the
// cache split. Unknown members are skipped at each level, so additional fields don't cost the
// event.
std::optional<ClaudeLine> parseClaudeLine(std::string_view text) {
  Cursor c(text);
  if (c.peek() != '{') return std::nullopt;
  ClaudeLine line;
  unsigned seen = 0;
  const bool ok = c.object([&](std::string_view key) {
    if (key == "type") return once(seen, 1) && optionalString(c, line.type);
    if (key == "timestamp") return once(seen, 2) && optionalString(c, line.timestamp);
    if (key == "requestId") return once(seen, 4) && optionalString(c, line.requestId);
    if (key == "message") return once(seen, 8) && readMessage(c, line);
    return c.skipValue();
  });
  // The object must also be the entire text; anything left after it rejects the line.
  if (!ok || !c.ok() || !c.atEnd()) return std::nullopt;
  return line;
}

}  // namespace

// Turns one line into at most one event pushed to state. A line that fails a check returns early
// and leaves state untouched.
void handleClaudeLine(LogFileState& state, std::string_view text, LocalClock& clock) {
  // Most lines have no usage report and are turned away before any parsing.
  if (!containsSubstring(text, "\"usage\"", 1, 4)) return;
  auto line = parseClaudeLine(text);
  if (!line) return;
  // The time stamp must be a date-time even when the line is not counted for another reason.
  std::optional<std::int64_t> seconds;
  if (line->timestamp) {
    seconds = parseRfc3339Seconds(*line->timestamp);
    if (!seconds) return;
  }
  // An empty optional compares unequal to "assistant", so a line without a type is dropped as
  // well.
  if (line->type != "assistant" || !line->hasMessage || !line->usage) return;
  const std::string model = line->model.value_or("");
  if (model == "<synthetic>") return;

  UsageEvent e;
  // Message "m1" with request "r1" gives "m1:r1", and "m1:" without a request. Without a message
  // id the key keeps its default.
  if (line->id) e.key = *line->id + ":" + line->requestId.value_or("");
  const ClaudeUsage& u = *line->usage;
  // A model without a known price still yields an event with its tokens, only without costs and
  // without priced being set here.
  if (const ModelPrice* price = findPrice(model)) {
    // Without the split by lifetime, every cache write is priced as a five-minute one.
    const std::uint64_t w5 = u.hasCacheCreation ? u.write5m : u.cacheCreation;
    // For 100 tokens written to the cache without a split, w5 is 100 and w1 is 0. With a split of
    // 30 and 70, those two are used and the total is left out of the cost.
    const std::uint64_t w1 = u.hasCacheCreation ? u.write1h : 0;
    const Cost cost = claudeCost(*price, u.input, u.output, u.cacheRead, w5, w1);
    e.costUsd = cost.costUsd;
    e.cacheSavedUsd = cost.cacheSavedUsd;
    e.priced = true;
  }
  // Day and slot both come from the time stamp, so a line without one can't be placed and makes no
  // event.
  if (!seconds) return;
  e.date = clock.localDay(*seconds);
  e.slot = clock.localSlot(*seconds);
  e.model = internModel(normalizeModel(model));
  e.inputTokens = u.input;
  e.outputTokens = u.output;
  e.cacheReadTokens = u.cacheRead;
  // The reported total is stored, whether or not the cost came from the split.
  e.cacheWriteTokens = u.cacheCreation;
  state.events.push(std::move(e));
}

}  // namespace meterly
