// Claude Code's session lines: one assistant message with its token usage makes one event.
#include "util/substring.hpp"
#include "util/json_scan.hpp"
#include "util/text.hpp"
#include "logs/ledger.hpp"
#include "logs/pricing.hpp"

namespace meterly {
namespace {

using json_scan::Cursor;

struct ClaudeUsage {
  std::uint64_t input = 0, output = 0, cacheCreation = 0, cacheRead = 0;
  bool hasCacheCreation = false;
  std::uint64_t write5m = 0, write1h = 0;
};

// An optional text member; the string keeps its capacity from line to line.
struct Text {
  std::string value;
  bool present = false;
};

struct ClaudeLine {
  Text type, timestamp, requestId, model, id, cwd;
  bool hasMessage = false;
  bool hasUsage = false;
  ClaudeUsage usage;
  std::string scratch;

  void clear() {
    type.present = timestamp.present = requestId.present = model.present = id.present = cwd.present = false;
    hasMessage = hasUsage = false;
    usage = ClaudeUsage{};
  }
};

// Copies text as valid UTF-8 (invalid sequences replaced), reusing the string's memory.
void assignText(std::string& out, std::string_view v) {
  if (isValidUtf8(v)) {
    out.assign(v.data(), v.size());
  } else {
    out = lossyUtf8(v);
  }
}

// Reads a member that is a string or null (absent); a value of another type fails the line.
bool optionalString(Cursor& c, Text& out, std::string& scratch) {
  if (c.null()) {
    out.present = false;
    return true;
  }
  std::string_view v;
  if (c.peek() != '"' || !c.string(v, scratch)) return false;
  assignText(out.value, v);
  out.present = true;
  return true;
}

// A member seen twice fails the line.
bool once(unsigned& seen, unsigned bit) {
  if (seen & bit) return false;
  seen |= bit;
  return true;
}

bool count(Cursor& c, std::uint64_t& out) { return c.unsignedInteger(out); }

bool readCacheCreation(Cursor& c, ClaudeUsage& u) {
  if (c.null()) return true;
  if (c.peek() != '{') return false;
  unsigned seen = 0;
  u.hasCacheCreation = true;
  return c.object([&](std::string_view key) {
    if (key == "ephemeral_5m_input_tokens") return once(seen, 1) && count(c, u.write5m);
    if (key == "ephemeral_1h_input_tokens") return once(seen, 2) && count(c, u.write1h);
    return c.skipValue();
  });
}

bool readUsage(Cursor& c, ClaudeLine& line) {
  if (c.null()) {
    line.hasUsage = false;
    return true;
  }
  if (c.peek() != '{') return false;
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
  if (ok) {
    line.usage = u;
    line.hasUsage = true;
  }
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
    if (key == "model") return once(seen, 1) && optionalString(c, line.model, line.scratch);
    if (key == "id") return once(seen, 2) && optionalString(c, line.id, line.scratch);
    if (key == "usage") return once(seen, 4) && readUsage(c, line);
    return c.skipValue();
  });
}

// `wantCwd`: the working folder is read only while the file has none yet.
bool parseClaudeLine(std::string_view text, ClaudeLine& line, bool wantCwd) {
  line.clear();
  Cursor c(text);
  if (c.peek() != '{') return false;
  unsigned seen = 0;
  const bool ok = c.object([&](std::string_view key) {
    if (key == "type") {
      // Only the assistant's lines count. Any other type, or none, leaves the line without an event
      // whatever follows (a second "type" would fail it too), so the rest, often a long tool result that
      // mentions usage, is not read.
      return once(seen, 1) && optionalString(c, line.type, line.scratch) && line.type.present &&
             line.type.value == "assistant";
    }
    if (key == "timestamp") return once(seen, 2) && optionalString(c, line.timestamp, line.scratch);
    if (key == "requestId") return once(seen, 4) && optionalString(c, line.requestId, line.scratch);
    if (key == "message") return once(seen, 8) && readMessage(c, line);
    // Any value passes (given twice too), as for the members not read; a string is kept while the file has
    // no folder yet.
    if (key == "cwd") {
      return wantCwd && c.peek() == '"' ? optionalString(c, line.cwd, line.scratch) : c.skipValue();
    }
    return c.skipValue();
  });
  return ok && c.ok() && c.atEnd();
}

}  // namespace

void handleClaudeLine(LogFileState& state, std::string_view text, LineContext& context) {
  // Most lines have no usage report and are turned away before any parsing. Where there is one, it sits
  // near the end of the line, after the message content: look from the end.
  if (!containsSubstringFromEndFast(text, "\"usage\"", 1, 4)) return;
  // Scratch space reused line after line on this thread, so parsing allocates only while its strings grow.
  thread_local ClaudeLine line;
  if (!parseClaudeLine(text, line, state.project.empty())) return;
  // The time stamp must be a date-time even when the line is not counted for another reason.
  std::optional<std::int64_t> seconds;
  if (line.timestamp.present) {
    seconds = parseRfc3339Seconds(line.timestamp.value);
    if (!seconds) return;
  }
  if (!line.type.present || line.type.value != "assistant" || !line.hasMessage || !line.hasUsage) return;
  const std::string_view model = line.model.present ? std::string_view(line.model.value) : std::string_view();
  if (model == "<synthetic>") return;
  if (line.cwd.present && state.project.empty()) state.project = line.cwd.value;

  UsageEvent e;
  const ClaudeUsage& u = line.usage;
  if (const ModelPrice* price = findPrice(model)) {
    // Without the split by lifetime, every cache write is priced as a five-minute one.
    const std::uint64_t w5 = u.hasCacheCreation ? u.write5m : u.cacheCreation;
    const std::uint64_t w1 = u.hasCacheCreation ? u.write1h : 0;
    const Cost cost = claudeCost(*price, u.input, u.output, u.cacheRead, w5, w1);
    e.costUsd = cost.costUsd;
    e.cacheSavedUsd = cost.cacheSavedUsd;
    e.priced = true;
  }
  if (!seconds) return;
  e.date = context.localTime.localDay(*seconds);
  e.slot = context.localTime.localSlot(*seconds);
  e.model = context.models.intern(normalizeModel(model));
  e.inputTokens = u.input;
  e.outputTokens = u.output;
  e.cacheReadTokens = u.cacheRead;
  e.cacheWriteTokens = u.cacheCreation;
  if (line.id.present) {
    // The message id and the request id (empty when absent) make the key.
    std::string& key = line.scratch;
    key.assign(line.id.value);
    key.push_back(':');
    if (line.requestId.present) key.append(line.requestId.value);
    state.events.push(e, std::string_view(key));
  } else {
    state.events.push(e);
  }
}

}  // namespace meterly
