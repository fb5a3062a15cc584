// Codex's session lines: turn_context names the model; token_count reports the session's running total and
// the last turn's usage, which makes one event unless the total repeats the previous report.
#include "util/substring.hpp"
#include "util/json_scan.hpp"
#include "util/text.hpp"
#include "logs/ledger.hpp"
#include "logs/pricing.hpp"

namespace meterly {
namespace {

using json_scan::Cursor;

// A usage object: counts are non-negative integers; a member given twice counts by its last value, as in a
// JSON object read into a map.
struct CodexUsage {
  std::uint64_t input = 0, cached = 0, cacheWrite = 0, output = 0, total = 0;
};

struct Field {
  std::uint64_t value = 0;
  bool bad = false;
};

// Reads any value as a usage; nothing when it is not a valid one. The cursor always moves past the value.
bool readUsage(Cursor& c, std::optional<CodexUsage>& out) {
  if (c.peek() != '{') {
    out.reset();
    return c.skipValue();
  }
  Field in, cached, write, output, total;
  const bool ok = c.object([&](std::string_view key) {
    Field* f = key == "input_tokens"               ? &in
               : key == "cached_input_tokens"      ? &cached
               : key == "cache_write_input_tokens" ? &write
               : key == "output_tokens"            ? &output
               : key == "total_tokens"             ? &total
                                                   : nullptr;
    if (!f) return c.skipValue();
    if (c.peek() >= '0' && c.peek() <= '9') {
      Cursor probe = c;
      std::uint64_t v = 0;
      if (probe.unsignedInteger(v)) {
        *f = {v, false};
        c = probe;
        return true;
      }
    }
    *f = {0, true};  // a fraction, a negative number, text, null...
    return c.skipValue();
  });
  if (!ok) return false;
  if (in.bad || cached.bad || write.bad || output.bad || total.bad) {
    out.reset();
  } else {
    out = CodexUsage{in.value, cached.value, write.value, output.value, total.value};
  }
  return true;
}

struct CodexLine {
  std::optional<std::string> type;
  std::optional<std::string> timestamp;
  // From the payload, each by the last occurrence of its key.
  std::optional<std::string> model;      // payload "model", when a string
  std::optional<std::string> cwd;        // payload "cwd" (turn_context), when a string
  std::optional<std::string> eventType;  // payload "type", when a string
  std::optional<CodexUsage> total;       // payload.info.total_token_usage
  std::optional<CodexUsage> last;        // payload.info.last_token_usage
};

bool readInfo(Cursor& c, CodexLine& line) {
  line.total.reset();
  line.last.reset();
  if (c.peek() != '{') return c.skipValue();  // null or anything else: no info
  return c.object([&](std::string_view key) {
    if (key == "total_token_usage") return readUsage(c, line.total);
    if (key == "last_token_usage") return readUsage(c, line.last);
    return c.skipValue();
  });
}

bool readStringOrNothing(Cursor& c, std::optional<std::string>& out) {
  if (c.peek() == '"') {
    std::string_view v;
    std::string scratch;
    if (!c.string(v, scratch)) return false;
    out = lossyUtf8(v);
    return true;
  }
  out.reset();
  return c.skipValue();
}

bool readPayload(Cursor& c, CodexLine& line) {
  line.model.reset();
  line.cwd.reset();
  line.eventType.reset();
  line.total.reset();
  line.last.reset();
  if (c.peek() != '{') return c.skipValue();
  return c.object([&](std::string_view key) {
    if (key == "model") return readStringOrNothing(c, line.model);
    if (key == "cwd") return readStringOrNothing(c, line.cwd);
    if (key == "type") return readStringOrNothing(c, line.eventType);
    if (key == "info") return readInfo(c, line);
    return c.skipValue();
  });
}

std::optional<CodexLine> parseCodexLine(std::string_view text) {
  Cursor c(text);
  if (c.peek() != '{') return std::nullopt;
  CodexLine line;
  unsigned seen = 0;
  auto once = [&](unsigned bit) {
    if (seen & bit) return false;
    seen |= bit;
    return true;
  };
  const bool ok = c.object([&](std::string_view key) {
    if (key == "type") {
      if (!once(1) || c.peek() != '"') return false;
      std::string_view v;
      std::string scratch;
      if (!c.string(v, scratch)) return false;
      line.type = lossyUtf8(v);
      return true;
    }
    if (key == "timestamp") {
      if (!once(2)) return false;
      if (c.null()) return true;
      if (c.peek() != '"') return false;
      std::string_view v;
      std::string scratch;
      if (!c.string(v, scratch)) return false;
      line.timestamp = lossyUtf8(v);
      return true;
    }
    if (key == "payload") return once(4) && readPayload(c, line);
    return c.skipValue();
  });
  if (!ok || !c.ok() || !c.atEnd() || !line.type) return std::nullopt;
  return line;
}

bool mentionsTokenCountOrTurnContext(std::string_view text) {
  std::size_t at = 0;
  while ((at = text.find("_c", at)) != std::string_view::npos) {
    if (at >= 6 && text.compare(at - 6, 13, "\"token_count\"") == 0) return true;
    if (at >= 5 && text.compare(at - 5, 14, "\"turn_context\"") == 0) return true;
    ++at;
  }
  return false;
}

}  // namespace

void handleCodexLine(LogFileState& state, std::string_view text, LineContext& context) {
  // One pass for both words: '_' comes fifth in "turn_context" and sixth in "token_count" (quote included);
  // both are found by their "_c" and checked in full.
  if (!mentionsTokenCountOrTurnContext(text)) return;
  auto line = parseCodexLine(text);
  if (!line) return;
  std::optional<std::int64_t> seconds;
  if (line->timestamp) {
    seconds = parseRfc3339Seconds(*line->timestamp);
    if (!seconds) return;  // not a date-time: the line does not decode
  }
  if (*line->type == "turn_context") {
    if (line->model) state.model = std::string(normalizeModel(*line->model));
    if (line->cwd && state.project.empty()) state.project = *line->cwd;
    return;
  }
  if (*line->type != "event_msg" || line->eventType != "token_count") return;

  const std::uint64_t total = line->total ? line->total->total : 0;
  if (state.lastTotal == total) return;  // the same report again
  state.lastTotal = total;
  if (!line->last || !seconds) return;

  const CodexUsage& u = *line->last;
  UsageEvent e;
  const std::string_view model = state.model.empty() ? std::string_view("codex") : std::string_view(state.model);
  e.model = context.models.intern(model);
  e.date = context.localTime.localDay(*seconds);
  e.slot = context.localTime.localSlot(*seconds);
  e.inputTokens = u.input > u.cached ? u.input - u.cached : 0;
  e.outputTokens = u.output;
  e.cacheReadTokens = u.cached;
  e.cacheWriteTokens = u.cacheWrite;
  if (const ModelPrice* price = findPrice(model)) {
    const Cost cost = codexCost(*price, e.inputTokens, u.cached, u.output);
    e.costUsd = cost.costUsd;
    e.cacheSavedUsd = cost.cacheSavedUsd;
    e.priced = true;
  }
  state.events.push(std::move(e));
}

}  // namespace meterly
