// A deterministic generator of Claude Code and Codex session logs shaped like real ones: mostly user prompts,
// tool results of several KB and assistant messages with usage, some very long lines, streamed responses
// written up to three times with growing output counts, resumed sessions that repeat earlier lines in another
// file, half-written last lines, and tool output that mentions usage.
#include "log_generator.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "util/time.hpp"

namespace meterly::bench {
namespace {

namespace fs = std::filesystem;

// The whole state is one counter, put through a mixing step on each draw. A value depends only on
// the seed and on how many draws came before it, so adding, removing or moving one draw changes
// everything generated after it.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // n must not be zero, as it is the divisor; the result lies in 0..n-1.
  std::uint64_t below(std::uint64_t n) { return next() % n; }
  // Keeps 53 bits, the precision of a double, and divides by 2^53: the result can be 0 but never
  // reaches 1.
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
  bool chance(double p) { return unit() < p; }

 private:
  std::uint64_t s_;
};

// None of these holds a quote, a backslash or a control character, so they go into JSON strings
// unescaped. The accented ones put multi-byte UTF-8 into the text.
const char* const kWords[] = {"the", "function", "returns", "value", "refresh", "window", "token", "file",
                              "test", "build", "error", "fixed", "config", "ledger", "parse", "line",
                              "string", "cache", "session", "model", "ação", "configuração", "método", "você"};

// Appends whole words until at least `bytes` bytes are there. The last round starts at bytes - 1
// at most and adds up to 2 bytes of separator and 14 of word ("configuração" in UTF-8), so the
// text stays within the reserve.
std::string words(Rng& r, std::size_t bytes) {
  std::string s;
  s.reserve(bytes + 16);
  while (s.size() < bytes) {
    // A backslash and an n, the JSON escape, and not a real line feed, which would split the
    // record over two lines.
    if (!s.empty()) s += r.chance(0.08) ? "\\n" : " ";
    s += kWords[r.below(std::size(kWords))];
  }
  return s;
}

std::string hex(Rng& r, int n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(digits[r.below(16)]);
  return s;
}

std::string uuid(Rng& r) { return hex(r, 8) + "-" + hex(r, 4) + "-" + hex(r, 4) + "-" + hex(r, 4) + "-" + hex(r, 12); }

std::string stamp(std::int64_t seconds, int millis) {
  std::string t = formatRfc3339(UtcTime(std::chrono::seconds(seconds) + std::chrono::milliseconds(millis)));
  return t;
}

void setTime(const fs::path& p, std::int64_t unixSeconds) {
  using namespace std::chrono;
  fs::last_write_time(p, file_clock::from_sys(time_point_cast<file_clock::duration>(sys_seconds(seconds(unixSeconds)))));
}

const char* const kClaudeModels[] = {"claude-sonnet-4-5-20250929", "claude-opus-4-1-20250805", "claude-haiku-4-5-20251001",
                                     "claude-opus-4-5-20251101", "claude-sonnet-4-20250514"};

// Returns the shared fields without braces: the caller writes the opening brace before them and
// goes on with a comma. Each call draws new ids and milliseconds, so even two writes of one
// message differ here.
std::string common(Rng& r, const std::string& session, const std::string& type, std::int64_t t) {
  return R"("parentUuid":")" + uuid(r) + R"(","isSidechain":false,"userType":"external","cwd":"/home/ana/projetos/meterly","sessionId":")" +
         session + R"(","version":"2.0.14","gitBranch":"main","type":")" + type + R"(","uuid":")" + uuid(r) +
         R"(","timestamp":")" + stamp(t, static_cast<int>(r.below(1000))) + "\"";
}

// One Claude session file, about `target` bytes; returns its lines for resumed sessions to repeat.
std::vector<std::string> claudeSession(Rng& r, std::uint64_t target, std::int64_t start, const std::vector<std::string>* resumeFrom,
                                       std::string& out) {
  std::vector<std::string> lines;
  const std::string session = uuid(r);
  std::int64_t t = start;
  if (resumeFrom && !resumeFrom->empty()) {
    // A resumed session begins with earlier lines of another file, usage reports included.
    const std::size_t n = std::min<std::size_t>(resumeFrom->size(), 20 + r.below(60));
    // Copied as they stand, with the other file's session id, message ids and times, so a usage
    // report among them is then in two files.
    for (std::size_t i = 0; i < n; ++i) lines.push_back((*resumeFrom)[i]);
  }
  std::size_t bytes = 0;
  for (const auto& l : lines) bytes += l.size();
  while (bytes < target) {
    t += static_cast<std::int64_t>(r.below(90));
    // One draw picks the kind of record, and the distance between two bounds is its share: 0.48 -
    // 0.18 = 30 % are tool results. The shares are of draws, not of lines, as one assistant draw
    // writes up to three.
    const double kind = r.unit();
    std::string line;
    if (kind < 0.18) {
      line = "{" + common(r, session, "user", t) + R"(,"message":{"role":"user","content":")" + words(r, 80 + r.below(1400)) + "\"}}";
    } else if (kind < 0.48) {
      // Tool results: several KB, now and then very long, sometimes mentioning usage.
      std::size_t size = 1500 + r.below(5000);
      if (r.chance(0.02)) size = 50'000 + r.below(150'000);
      std::string text = words(r, size);
      if (r.chance(0.1)) text += " usage: meterly [--json] <command>";
      line = "{" + common(r, session, "user", t) + R"(,"message":{"role":"user","content":[{"tool_use_id":"toolu_)" + hex(r, 24) +
             R"(","type":"tool_result","content":")" + text + R"("}]},"toolUseResult":{"stdout":"ok","stderr":"","interrupted":false)";
      // A decoy: this usage object sits in the toolUseResult of a user line, so a reader that
      // merely searches for the key would count tokens of no assistant message.
      if (r.chance(0.03)) line += R"(,"usage":{"input_tokens":12,"output_tokens":3})";
      line += "}}";
    } else if (kind < 0.715) {
      // An assistant message with its usage, streamed: written one to three times with growing output.
      const std::string id = "msg_01" + hex(r, 22);
      const std::string req = "req_011C" + hex(r, 20);
      const char* model = kClaudeModels[r.below(std::size(kClaudeModels))];
      // All writes share the message id, request id, body and input counts. The output is a
      // running count: with 7 at first and a draw of 120, the second write reports 7 + 50 + 120 =
      // 177, which includes the 7.
      const int writes = 1 + static_cast<int>(r.below(3));
      std::uint64_t output = 1 + r.below(20);
      const std::uint64_t input = r.below(10);
      // Written twice in each line, as the total and again in the cache_creation breakdown, so
      // adding the two would count it double.
      const std::uint64_t created = r.below(5000);
      const std::uint64_t read = 10'000 + r.below(150'000);
      const std::string body = r.chance(0.5) ? R"({"type":"text","text":")" + words(r, 200 + r.below(2500)) + "\"}"
                                             : R"({"type":"tool_use","id":"toolu_)" + hex(r, 24) + R"(","name":"Edit","input":{"file_path":"/home/ana/x.cpp","old_string":")" +
                                                   words(r, 100 + r.below(1200)) + R"(","new_string":")" + words(r, 100 + r.below(1200)) + "\"}}";
      for (int w = 0; w < writes; ++w) {
        std::string l = "{" + common(r, session, "assistant", t) + R"(,"requestId":")" + req + R"(","message":{"id":")" + id +
                        R"(","type":"message","role":"assistant","model":")" + model + R"(","content":[)" + body +
                        R"(],"stop_reason":null,"stop_sequence":null,"usage":{"input_tokens":)" + std::to_string(input) +
                        R"(,"cache_creation_input_tokens":)" + std::to_string(created) + R"(,"cache_read_input_tokens":)" +
                        std::to_string(read) + R"(,"cache_creation":{"ephemeral_5m_input_tokens":)" + std::to_string(created) +
                        R"(,"ephemeral_1h_input_tokens":0},"output_tokens":)" + std::to_string(output) +
                        R"(,"service_tier":"standard"}}})";
        bytes += l.size() + 1;
        lines.push_back(std::move(l));
        output += 50 + r.below(800);
      }
      // The writes are already stored and counted; running on past the chain would store an empty
      // line as well.
      continue;
    } else if (kind < 0.855) {
      line = "{" + common(r, session, "progress", t) + R"(,"data":{"type":"hook_progress","hookEvent":"PostToolUse","command":"npm run lint"}})";
    } else if (kind < 0.87) {
      line = R"({"type":"summary","summary":")" + words(r, 60) + R"(","leafUuid":")" + uuid(r) + "\"}";
    } else {
      line = R"({"type":"file-history-snapshot","messageId":")" + uuid(r) + R"(","snapshot":{"messageId":")" + uuid(r) +
             R"(","trackedFileBackups":{"src/app.cpp":{"backupFileName":")" + hex(r, 16) + R"(@v2","version":2}},"timestamp":")" +
             stamp(t, 0) + R"("},"isSnapshotUpdate":false})";
    }
    bytes += line.size() + 1;
    lines.push_back(std::move(line));
  }
  out.clear();
  for (const auto& l : lines) {
    out += l;
    out += '\n';
  }
  return lines;
}

void writeFile(const fs::path& p, const std::string& text, std::int64_t mtime) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closed before the time is set: text still in the buffer would otherwise be written later and
  // move the modification time to the present.
  f.close();
  setTime(p, mtime);
}

}  // namespace

void generateCorpus(const fs::path& root, const CorpusSize& size, std::int64_t now) {
  // The seed is fixed, so equal sizes give the same sequence of draws; `now` only shifts the
  // dates.
  Rng r(20261213);
  // Targets run from 0.2 to 1.8 times this mean and so average out to it: 1 GB in 2000 files gives
  // a mean of 500,000 bytes and targets of 100,000 to 900,000. claudeFiles must not be zero.
  const std::uint64_t mean = size.claudeBytes / static_cast<std::uint64_t>(size.claudeFiles);
  std::vector<std::string> previous;
  std::string text;
  std::uint64_t written = 0;
  for (int i = 0; i < size.claudeFiles; ++i) {
    const std::uint64_t target = static_cast<std::uint64_t>(static_cast<double>(mean) * (0.2 + 1.6 * r.unit()));
    const std::int64_t start = now - static_cast<std::int64_t>(r.below(29 * 86400));
    // The first file has none before it to repeat. A resumed file becomes `previous` in turn, so
    // the same lines can pass through several files.
    const bool resumed = i > 0 && r.chance(0.03);
    auto lines = claudeSession(r, target, start, resumed ? &previous : nullptr, text);
    // The fragment is the start of the file itself, cut at a byte count and left without a line
    // feed. It goes into the text and not into `lines`, so a later session does not repeat it.
    if (r.chance(0.02)) text += text.substr(0, std::min<std::size_t>(text.size(), 300));  // half-written last line
    const fs::path p = root / ".claude" / "projects" / ("-home-ana-projeto-" + std::to_string(i % 40)) / (uuid(r) + ".jsonl");
    // Two hours after the start, but at least a minute in the past: a session begun 1000 s ago is
    // dated 60 s ago, not 6200 s ahead.
    writeFile(p, text, std::min(now - 60, start + 7200));
    written += text.size();
    previous = std::move(lines);
    if (i % 100 == 99) std::fprintf(stderr, "\rgerando: Claude %d/%d arquivos, %.0f MB", i + 1, size.claudeFiles, static_cast<double>(written) / 1e6);
  }
  std::fprintf(stderr, "\n");

  // Codex: sessions/YYYY/MM/DD/rollout-*.jsonl
  std::uint64_t codexWritten = 0;
  int n = 0;
  while (codexWritten < size.codexBytes) {
    const std::int64_t start = now - static_cast<std::int64_t>(r.below(29 * 86400));
    std::int64_t t = start;
    const std::string day = stamp(start, 0).substr(0, 10);
    std::string s = R"({"timestamp":")" + stamp(t, 0) + R"(","type":"session_meta","payload":{"id":")" + uuid(r) +
                    R"(","instructions":")" + words(r, 8000) + "\"}}\n";
    const std::uint64_t target = 100'000 + r.below(900'000);
    std::uint64_t total = 0;
    std::string lastCount;
    // One model per file, named only in the turn_context lines. The order is random, so a token
    // count can come before the first line that names its model.
    const char* model = r.chance(0.5) ? "gpt-5-codex" : "gpt-5.1-codex-max";
    while (s.size() < target) {
      t += static_cast<std::int64_t>(r.below(60));
      const double kind = r.unit();
      if (kind < 0.08) {
        s += R"({"timestamp":")" + stamp(t, 0) + R"(","type":"turn_context","payload":{"cwd":"/home/ana/x","approval_policy":"on-request","sandbox_policy":{"mode":"workspace-write"},"model":")" +
             std::string(model) + R"(","effort":"medium","summary":"auto"}})" "\n";
      } else if (kind < 0.3 && !lastCount.empty() && r.chance(0.25)) {
        s += lastCount;  // a report written again verbatim
      } else if (kind < 0.3) {
        const std::uint64_t in = 1000 + r.below(40000), cached = r.below(in), out = 10 + r.below(3000);
        // Grows even when the report below carries null, so the next full one jumps by more than
        // its own last usage: from 5000, a hidden 3000 and then 2000 give a total of 10,000.
        total += in + out;
        std::string info = r.chance(0.05) ? std::string("null")
                                          : R"({"total_token_usage":{"input_tokens":)" + std::to_string(total) + R"(,"total_tokens":)" + std::to_string(total) +
                                                R"(},"last_token_usage":{"input_tokens":)" + std::to_string(in) + R"(,"cached_input_tokens":)" +
                                                std::to_string(cached) + R"(,"output_tokens":)" + std::to_string(out) + R"(,"reasoning_output_tokens":0,"total_tokens":)" +
                                                std::to_string(in + out) + R"(},"model_context_window":272000})";
        lastCount = R"({"timestamp":")" + stamp(t, 0) + R"(","type":"event_msg","payload":{"type":"token_count","info":)" + info +
                    R"(,"rate_limits":{"primary":{"used_percent":12.0}}}})" "\n";
        s += lastCount;
      } else {
        s += R"({"timestamp":")" + stamp(t, 0) + R"(","type":"response_item","payload":{"type":"function_call_output","call_id":"call_)" + hex(r, 24) +
             R"(","output":")" + words(r, 1000 + r.below(20000)) + "\"}}\n";
      }
    }
    // For "2025-12-13" the folders are 2025, 12 and 13. The time in the name is the same for all
    // files, so the uuid tells those of one day apart.
    const fs::path p = root / ".codex" / "sessions" / day.substr(0, 4) / day.substr(5, 2) / day.substr(8, 2) /
                       ("rollout-" + day + "T00-00-00-" + uuid(r) + ".jsonl");
    writeFile(p, s, std::min(now - 60, t));
    codexWritten += s.size();
    ++n;
  }
  std::fprintf(stderr, "gerando: Codex %d arquivos, %.0f MB\n", n, static_cast<double>(codexWritten) / 1e6);
}

}  // namespace meterly::bench
