// The Claude and Codex line rules, line by line, in UTC so that dates and slots are plain.
#include <gtest/gtest.h>

#include "logs/ledger.hpp"
#include "support/time_zone.hpp"

namespace meterly {
namespace {

// GoogleTest builds a new fixture for every test, so each test starts with an empty state_. The
// order of the members matters: they are built from top to bottom, so the time zone is set before
// clock_ exists, and clock_ and models_ exist before context_ is built from them.
class LineRules : public testing::Test {
 protected:
  test::ScopedTimeZone utc_{"UTC0"};
  LocalTimeConverter clock_;
  ModelNames models_;
  LineContext context_{clock_, models_};
  LogFileState state_;

  // The helper adds the line feed, so tests pass the bare line, and a test that wants a CR LF
  // ending passes a line that ends in a CR. Events pile up in state_ from call to call, which is
  // what lets a test check merging.
  void claude(const std::string& line) { handleClaudeLine(state_, line + "\n", context_); }
  void codex(const std::string& line) { handleCodexLine(state_, line + "\n", context_); }
  // Asked for afresh at every check, so an index always refers to the list as it is after the
  // latest line.
  std::span<const UsageEvent> events() const { return state_.events.events(); }
};

// Builds a line by plain joining, with no escaping. That is deliberate use: callers hand in raw
// JSON escapes, broken counts or stray bytes and these reach the handler unchanged.
std::string assistant(const std::string& id, const std::string& req, const std::string& usage,
                      const std::string& model = "claude-sonnet-4-20250514",
                      const std::string& ts = "2026-06-15T10:00:30.123Z") {
  std::string line = R"({"type":"assistant","timestamp":")" + ts + "\"";
  // An empty id or req leaves the member out altogether instead of writing an empty text, so tests
  // can tell a missing id from a present one.
  if (!req.empty()) line += R"(,"requestId":")" + req + "\"";
  line += R"(,"message":{"model":")" + model + "\"";
  if (!id.empty()) line += R"(,"id":")" + id + "\"";
  // The usage goes in without quotes because it is itself a JSON object. The two closing braces
  // end the message and then the line.
  line += R"(,"content":[{"type":"text","text":"ok"}],"usage":)" + usage + "}}";
  return line;
}

// The key is the message id and the request id joined by a colon. Among lines with the same key,
// the one with strictly more output tokens wins as a whole.
TEST_F(LineRules, ClaudeCountsOneEventPerResponse) {
  claude(assistant("msg_1", "req_1", R"({"input_tokens":3,"output_tokens":1})"));
  claude(assistant("msg_1", "req_1", R"({"input_tokens":3,"output_tokens":1,"cache_read_input_tokens":9})"));
  // Output goes 1, 1, 250. The second line ties with the first and is dropped along with its 9
  // cache reads; the third beats both and replaces the event, so the cache reads stay 0.
  claude(assistant("msg_1", "req_1", R"({"input_tokens":3,"output_tokens":250})"));
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].outputTokens, 250u);
  EXPECT_EQ(events()[0].cacheReadTokens, 0u);
  EXPECT_EQ(events()[0].key->text, "msg_1:req_1");
  // The date at the end of the model name is cut off: claude-sonnet-4-20250514 is counted as
  // claude-sonnet-4.
  EXPECT_EQ(*events()[0].model, "claude-sonnet-4");
  EXPECT_TRUE(events()[0].priced);
  EXPECT_EQ(events()[0].date, 20619);  // 2026-06-15
  // Slots are 300 seconds long and counted from 1970. The line's time is 10:00:30.123, and the 30
  // seconds fall away in the division, so it lands in the slot that starts at 10:00:00.
  EXPECT_EQ(events()[0].slot, (20619LL * 86400 + 10 * 3600) / 300);

  // A tie keeps the first, whatever else differs.
  claude(assistant("msg_2", "req_2", R"({"input_tokens":1,"output_tokens":5})"));
  claude(assistant("msg_2", "req_2", R"({"input_tokens":999,"output_tokens":5})"));
  // Same message, another request: another event. No request id: "id:".
  claude(assistant("msg_2", "req_3", R"({"output_tokens":5})"));
  claude(assistant("msg_3", "", R"({"output_tokens":1})"));
  // No message id: never merged.
  claude(assistant("", "req_9", R"({"output_tokens":1})"));
  claude(assistant("", "req_9", R"({"output_tokens":1})"));
  // The six are msg_1:req_1, msg_2:req_2, msg_2:req_3, msg_3: and the two without a message id, in
  // the order in which they were first seen.
  ASSERT_EQ(events().size(), 6u);
  // 1 and not 999 shows that the first of two lines with equal output was kept.
  EXPECT_EQ(events()[1].inputTokens, 1u);
  EXPECT_EQ(events()[3].key->text, "msg_3:");
  EXPECT_FALSE(events()[4].key);
}

// A line is refused as a whole: one bad count, a repeated type or broken JSON anywhere in an
// assistant line leaves no event, not even a partial one.
TEST_F(LineRules, ClaudeRejectsWhatIsNotAUsageReport) {
  const std::string ok = R"({"output_tokens":7})";
  // Each entry differs from a usable line in the one way its name tells. The count that is too
  // large is 2^64, one above what 64 bits hold; 12.0 and 1e3 are refused although their values are
  // whole. The model that is not text is made by swapping the 26 characters of the quoted name for
  // a bare 5. The nesting here is 200 arrays, while the test below accepts 100.
  const std::vector<std::pair<const char*, std::string>> rejected = {
      {"user line with usage", R"({"type":"user","timestamp":"2026-06-15T10:00:00Z","message":{"usage":{"output_tokens":1}}})"},
      {"synthetic model", assistant("m", "r", ok, "<synthetic>")},
      {"no time stamp", R"({"type":"assistant","message":{"id":"m","usage":{"output_tokens":1}}})"},
      {"time stamp not a date", assistant("m", "r", ok, "claude-sonnet-4", "yesterday")},
      {"null count", assistant("m", "r", R"({"output_tokens":null})")},
      {"count with a fraction", assistant("m", "r", R"({"output_tokens":12.0})")},
      {"count with an exponent", assistant("m", "r", R"({"output_tokens":1e3})")},
      {"negative count", assistant("m", "r", R"({"output_tokens":-1})")},
      {"count as text", assistant("m", "r", R"({"output_tokens":"5"})")},
      {"count too large", assistant("m", "r", R"({"output_tokens":18446744073709551616})")},
      {"count twice", assistant("m", "r", R"({"output_tokens":1,"output_tokens":2})")},
      {"null cache split count", assistant("m", "r", R"({"cache_creation":{"ephemeral_5m_input_tokens":null}})")},
      {"type twice", R"({"type":"assistant","type":"assistant","timestamp":"2026-06-15T10:00:00Z","message":{"usage":{}}})"},
      {"type null, then the assistant's", R"({"type":null,"type":"assistant","timestamp":"2026-06-15T10:00:00Z","message":{"usage":{}}})"},
      {"user line, the rest broken", R"({"type":"user","message":{"usage":{"output_tokens":1}},"x":[})"},
      {"user type after the usage", R"({"timestamp":"2026-06-15T10:00:00Z","message":{"id":"m","usage":{"output_tokens":1}},"type":"user"})"},
      {"usage null", R"({"type":"assistant","timestamp":"2026-06-15T10:00:00Z","message":{"usage":null}})"},
      {"message null", R"({"type":"assistant","timestamp":"2026-06-15T10:00:00Z","message":null,"x":"usage"})"},
      {"usage without quotes", R"({"type":"assistant","timestamp":"2026-06-15T10:00:00Z","message":{"usage_":{}}})"},
      {"model not text", assistant("m", "r", ok).replace(assistant("m", "r", ok).find("\"claude-sonnet-4-20250514\""), 26, "5")},
      {"trailing text", assistant("m", "r", ok) + " x"},
      {"two values", assistant("m", "r", ok) + " {}"},
      {"cut short", assistant("m", "r", ok).substr(0, 60)},
      {"an array", "[" + assistant("m", "r", ok) + "]"},
      {"bad escape", R"({"type":"assistant","x":"\q","timestamp":"2026-06-15T10:00:00Z","message":{"usage":{}}})"},
      {"control character", "{\"type\":\"assistant\",\"x\":\"a\tb\",\"timestamp\":\"2026-06-15T10:00:00Z\",\"message\":{\"usage\":{}}}"},
      {"deep nesting", assistant("m", "r", ok).insert(1, "\"deep\":" + std::string(200, '[') + std::string(200, ']') + ",")},
  };
  for (const auto& [name, line] : rejected) {
    // A new state for every line, so an event let through by one case cannot show up in the count
    // of another.
    LogFileState fresh;
    handleClaudeLine(fresh, line + "\n", context_);
    // Only the first 200 characters are printed, since the deeply nested line holds 400 brackets.
    EXPECT_EQ(fresh.events.size(), 0u) << name << ": " << line.substr(0, 200);
  }
}

// The counterpart to the test above: odd but valid lines must still be counted. The checks go by
// index, so the order of the calls is part of the test.
TEST_F(LineRules, ClaudeAcceptsWhatJsonAllows) {
  // Escaped member names, blanks, a CR LF ending, unknown members of every kind, nesting within the limit.
  claude(R"( { "\u0074ype" : "assistant" , "timestamp":"2026-06-15T12:00:00+02:00", "extra":[1,-2.5e3,true,false,null,{"a":"\"usage\""}],)"
         R"("message":{"id":"m\u00e9","model":"claude-opus-4-1","usage":{"input_tokens":0,"output_tokens":18446744073709551615,"other":[]}}})"
         "\r");
  // Inserting at position 1 puts the new member right behind the opening brace, ahead of all the
  // others, so the reader must skip 100 nested arrays before it reaches the type.
  claude(assistant("m2", "r", R"({"output_tokens":1})").insert(1, "\"deep\":" + std::string(100, '[') + std::string(100, ']') + ","));
  // The escape for é in the id is decoded to its two UTF-8 bytes before the key is made. With no
  // request id, the key ends in the colon.
  EXPECT_EQ(events()[0].key->text, "m\xC3\xA9:");
  // This is 2^64 - 1, the largest count that fits; one more is refused in the test above.
  EXPECT_EQ(events()[0].outputTokens, 18446744073709551615u);
  EXPECT_EQ(events()[0].slot, (20619LL * 86400 + 10 * 3600) / 300) << "the offset is applied";

  // A model missing: counted under "" and unpriced. Invalid UTF-8 is replaced, not fatal.
  claude(R"({"type":"assistant","timestamp":"2026-06-15T10:00:00Z","message":{"usage":{"output_tokens":1}}})");
  // The C++ escape puts a raw byte FF into the line, which can never occur in UTF-8. The line
  // still counts, with U+FFFD in its place in the model name.
  claude(assistant("m4", "r", R"({"output_tokens":1})", "claude-\xFF"));
  ASSERT_EQ(events().size(), 4u);
  EXPECT_EQ(*events()[2].model, "");
  EXPECT_FALSE(events()[2].priced);
  EXPECT_EQ(*events()[3].model, "claude-\xEF\xBF\xBD");

  // Lone surrogate escapes are valid JSON: in a skipped member they cost nothing, in a read one they read
  // as U+FFFD; a pair still makes one character.
  claude(assistant("m5", "r", R"({"output_tokens":1})").insert(1, R"("note":"\ud800 and \udc00x",)"));
  // The raw strings keep the backslashes, so the handler sees the escapes themselves. The id ends
  // in a lone high half; the request id has a lone low half followed by a full pair.
  claude(assistant(R"(m6\ud83d)", R"(r\udc00\ud83d\ude00)", R"({"output_tokens":1})"));
  ASSERT_EQ(events().size(), 6u);
  // Each lone half becomes the three bytes EF BF BD, while the pair becomes one character of four
  // bytes, F0 9F 98 80.
  EXPECT_EQ(events()[5].key->text, "m6\xEF\xBF\xBD:r\xEF\xBF\xBD\xF0\x9F\x98\x80");

  // The type may come last, after the usage.
  claude(R"({"timestamp":"2026-06-15T10:00:00Z","message":{"id":"m7","usage":{"output_tokens":2}},"type":"assistant"})");
  // The same order with the type "user" is refused above, so the usage can only be counted once
  // the type is known.
  ASSERT_EQ(events().size(), 7u);
  EXPECT_EQ(events()[6].outputTokens, 2u);
}

// Cost and token count come from different members. Where cache_creation is an object, its split
// by lifetime sets the cost; where it is missing or null, the plain count does. The number of
// tokens written follows the plain count in every case here.
TEST_F(LineRules, ClaudeCacheWritesByLifetime) {
  struct Case {
    const char* usage;
    double cost;
    std::uint64_t writes;
  };
  // A million tokens each, so the cost reads as the price per million: 3.75 without a split, 6.0
  // when all of them are in the one-hour part. An empty split still counts as a split and costs 0,
  // though the million writes are kept.
  static const Case cases[] = {
      {R"({"cache_creation_input_tokens":1000000})", 3.75, 1'000'000},
      {R"({"cache_creation_input_tokens":1000000,"cache_creation":null})", 3.75, 1'000'000},
      {R"({"cache_creation_input_tokens":1000000,"cache_creation":{"ephemeral_5m_input_tokens":0,"ephemeral_1h_input_tokens":1000000}})", 6.0, 1'000'000},
      {R"({"cache_creation_input_tokens":1000000,"cache_creation":{}})", 0.0, 1'000'000},
      {R"({"cache_read_input_tokens":1000000})", 0.30000000000000004, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    LogFileState s;
    handleClaudeLine(s, assistant("m" + std::to_string(n++), "r", c.usage) + "\n", context_);
    ASSERT_EQ(s.events.size(), 1u) << c.usage;
    // An exact comparison of doubles. The cost of cache reads is the double just above 0.3, so
    // even a change in the order of the arithmetic can fail here.
    EXPECT_EQ(s.events.events()[0].costUsd, c.cost) << c.usage;
    EXPECT_EQ(s.events.events()[0].cacheWriteTokens, c.writes) << c.usage;
  }
}

// The info is spliced in as raw JSON, so a caller can pass an object or the bare word null.
std::string tokenCount(const std::string& info, const std::string& ts = "2026-06-15T10:00:00Z") {
  return R"({"timestamp":")" + ts + R"(","type":"event_msg","payload":{"type":"token_count","info":)" + info + "}}";
}
// The two parts have different uses: the total only tells whether a report repeats the one before,
// and the last usage holds the counts that make up the event.
std::string usageInfo(int total, const std::string& last) {
  return R"({"total_token_usage":{"total_tokens":)" + std::to_string(total) + R"(},"last_token_usage":)" + last + "}";
}

// The model of a turn_context line is kept in the state and applies to the token counts after it.
// Token counts carry no key; a repeat is recognised only by a total equal to the previous one.
TEST_F(LineRules, CodexTurnsAndRepeats) {
  const std::string last = R"({"input_tokens":100,"cached_input_tokens":40,"output_tokens":7,"cache_write_input_tokens":3})";
  // No model is known yet, so this event is counted under the name "codex".
  codex(tokenCount(usageInfo(10, last)));  // before any turn_context
  codex(R"({"timestamp":"2026-06-15T10:01:00Z","type":"turn_context","payload":{"model":"gpt-5-codex-20251001","cwd":"/x"}})");
  codex(tokenCount(usageInfo(20, last)));
  codex(tokenCount(usageInfo(20, last)));  // repeats the previous total
  codex(tokenCount(usageInfo(10, last)));  // a, b, a: counted
  // Totals come in as 10, 20, 20, 10. Only the second 20 is dropped; the last 10 differs from the
  // 20 before it, so it counts although 10 was seen earlier.
  ASSERT_EQ(events().size(), 3u);
  EXPECT_EQ(*events()[0].model, "codex");
  EXPECT_EQ(*events()[1].model, "gpt-5-codex");
  // The reported input includes the cached part, which is taken out: 100 - 40 = 60. The 3 cache
  // writes are not subtracted.
  EXPECT_EQ(events()[1].inputTokens, 60u);
  EXPECT_EQ(events()[1].cacheReadTokens, 40u);
  EXPECT_EQ(events()[1].cacheWriteTokens, 3u);
  EXPECT_EQ(events()[1].outputTokens, 7u);
  EXPECT_FALSE(events()[1].priced);
  EXPECT_FALSE(events()[1].key);
  EXPECT_EQ(state_.lastTotal, 10u);
}

// The total and the usage are handled apart: a report may move lastTotal without adding an event.
// The calls build on one another, since each total is compared with the one left by the call
// before.
TEST_F(LineRules, CodexInfoRules) {
  const std::string last = R"({"input_tokens":100,"cached_input_tokens":150})";
  codex(tokenCount("null"));  // not counted; the last total becomes 0
  EXPECT_EQ(state_.lastTotal, 0u);
  codex(tokenCount(R"({"last_token_usage":)" + last + "}"));  // total missing: 0 again, a repeat
  EXPECT_EQ(events().size(), 0u);
  // The total moves from 0 to 5, so this is not a repeat; it is left uncounted only because there
  // is no last usage.
  codex(tokenCount(R"({"total_token_usage":{"total_tokens":5}})"));  // no last usage: total kept, nothing counted
  EXPECT_EQ(state_.lastTotal, 5u);
  EXPECT_EQ(events().size(), 0u);
  codex(tokenCount(usageInfo(6, last)));
  ASSERT_EQ(events().size(), 1u);
  // 100 - 150 would wrap to a huge number in unsigned arithmetic, so the input stops at 0 while
  // all 150 cache reads are kept.
  EXPECT_EQ(events()[0].inputTokens, 0u) << "cached above input clamps to 0";
  EXPECT_EQ(events()[0].cacheReadTokens, 150u);

  // An invalid last usage is not counted but still moves the total.
  codex(tokenCount(usageInfo(7, R"({"output_tokens":1.5})")));
  codex(tokenCount(usageInfo(8, R"({"output_tokens":null})")));
  // Valid JSON of the wrong kind, an array where an object belongs, is treated like a bad count:
  // no event, but the total becomes 9.
  codex(tokenCount(usageInfo(9, R"([1,2,3])")));
  EXPECT_EQ(events().size(), 1u);
  EXPECT_EQ(state_.lastTotal, 9u);
  // A member given twice counts by its last value.
  codex(tokenCount(usageInfo(11, R"({"output_tokens":"x","output_tokens":4})")));
  // Only the totals 6 and 11 gave events. Unlike the Claude rules, which refuse a count given
  // twice, the text "x" here is overridden by the 4 that follows it.
  ASSERT_EQ(events().size(), 2u);
  EXPECT_EQ(events()[1].outputTokens, 4u);
  // Without a time stamp: not counted, total kept.
  codex(R"({"type":"event_msg","payload":{"type":"token_count","info":)" + usageInfo(12, last) + "}}");
  EXPECT_EQ(events().size(), 2u);
  EXPECT_EQ(state_.lastTotal, 12u);
}

// The type must stand on the outer object, exactly once and as text; one inside the payload does
// not stand in for it. A refused line must leave the model untouched.
TEST_F(LineRules, CodexRejectsInvalidLines) {
  codex(R"({"timestamp":"2026-06-15T10:00:00Z","payload":{"type":"turn_context","model":"gpt-x"}})");  // no type
  codex(R"({"type":"turn_context","timestamp":"not a date","payload":{"model":"gpt-y"}})");
  codex(R"({"type":"turn_context","type":"turn_context","payload":{"model":"gpt-z"}})");
  codex(R"({"type":null,"payload":{"model":"gpt-w","type":"turn_context"}})");
  EXPECT_EQ(state_.model, "");
  // A line of the right type whose model is not text changes nothing either.
  codex(R"({"type":"turn_context","payload":{"model":5}})");
  EXPECT_EQ(state_.model, "");
  // A turn_context needs no time stamp, yet one that is present and unreadable, as in the second
  // line above, gets the line refused.
  codex(R"({"type":"turn_context","payload":{"model":"gpt-5"}})");
  codex(R"({"type":"turn_context","payload":{"model":null}})");  // leaves the model as it was
  EXPECT_EQ(state_.model, "gpt-5");
  // The payload looks like a token count but the outer type is another, so neither the usage nor
  // the total of 1 is taken over.
  codex(R"({"type":"response_item","payload":{"type":"token_count","info":)" + usageInfo(1, "{}") + "}}");
  EXPECT_EQ(events().size(), 0u);
  EXPECT_FALSE(state_.lastTotal);
}

// Replacing happens at the place of the first event with that key, so the order of the list never
// changes. Events without a key are always appended.
TEST(EventList, StrictlyMoreOutputReplacesInPlace) {
  EventList list;
  // The input count serves as a tag: it differs in every push, so the checks below can tell which
  // push survived.
  auto event = [](std::uint64_t out, std::uint64_t in) {
    UsageEvent e;
    e.outputTokens = out;
    e.inputTokens = in;
    return e;
  };
  list.push(event(1, 1), "a");
  list.push(event(1, 2));
  list.push(event(3, 3), "a");
  list.push(event(3, 4), "a");
  list.push(event(2, 5), "a");
  // An output of 0 is enough for a new key; the comparison applies only when the key is already
  // there.
  list.push(event(0, 6), "b");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list.events()[0].key->text, "a");
  EXPECT_EQ(list.events()[1].key, nullptr);
  EXPECT_EQ(list.events()[0].inputTokens, 3u);
  EXPECT_EQ(list.events()[1].inputTokens, 2u);
  EXPECT_EQ(list.events()[2].inputTokens, 6u);

  // Across lists: the same rule; on a tie the one merged first stays.
  EventList other;
  other.push(event(3, 7), "a");
  other.push(event(1, 8), "b");
  // For "a", 3 ties with 3 and the first list's event stays; for "b", 1 beats 0 and the second
  // list's event takes over its place.
  const auto merged = mergeEvents({&list, &other});
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0]->inputTokens, 3u);
  EXPECT_EQ(merged[2]->inputTokens, 8u);
}

// Thousands of keys, each pushed several times in a scrambled order, some sharing a hash slot's
// neighbourhood and one longer than a key block: the list keeps, for each key, the first event with the
// most output, in first-seen order, and its keys stay where they were after the list is moved.
TEST(EventList, ManyKeysMatchASimpleModel) {
  EventList list;
  std::vector<std::string> order;                  // keys in first-seen order
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> best;  // key -> (output, input)
  const std::string longKey(100'000, 'k');
  std::uint64_t seed = 7;
  for (std::uint64_t n = 0; n < 20'000; ++n) {
    // A fixed seed and unsigned arithmetic, which wraps by definition, give the same sequence on
    // every run, so a failure can be repeated.
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    // Taken from the upper bits because the low bits of such a generator repeat after short
    // periods. About 20'000 pushes over 5'000 keys make four per key on average.
    const std::uint64_t which = (seed >> 33) % 5'000;
    std::string key = which == 4'999 ? longKey : "msg_" + std::to_string(which) + ":req";
    UsageEvent e;
    // Only 50 different outputs, so ties within a key occur and the rule that the first one stays
    // is tested too. The input holds n, which names the push.
    e.outputTokens = (seed >> 20) % 50;
    e.inputTokens = n;
    list.push(e, key);
    // Adds the pair only if the key is new; otherwise it hands back the existing entry, which is
    // then replaced under the same strict comparison as in the list.
    auto [it, fresh] = best.try_emplace(key, e.outputTokens, n);
    if (fresh) {
      order.push_back(key);
    } else if (it->second.first < e.outputTokens) {
      it->second = {e.outputTokens, n};
    }
  }
  // From here on only moved is used. The key texts are compared after the move, so they must not
  // have been tied to the place of the old object.
  const EventList moved = std::move(list);
  ASSERT_EQ(moved.size(), order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    const UsageEvent& e = moved.events()[i];
    ASSERT_TRUE(e.key);
    EXPECT_EQ(e.key->text, order[i]);
    EXPECT_EQ(e.outputTokens, best[order[i]].first) << order[i];
    EXPECT_EQ(e.inputTokens, best[order[i]].second) << order[i];
  }
  // Merged with itself, every key counts once and the first list's events stay.
  const auto merged = mergeEvents({&moved, &moved});
  ASSERT_EQ(merged.size(), order.size());
  // Addresses are compared, not values: the merge returns pointers into the lists, so those lists
  // must outlive the result. Every key ties with itself, hence the first copy stays.
  for (std::size_t i = 0; i < merged.size(); ++i) EXPECT_EQ(merged[i], &moved.events()[i]);
}

// An offset is subtracted to get UTC: 12:00:30+02:00 and 07:00:30-03:00 are both 10:00:30Z.
// Lower-case letters and a blank instead of the T are accepted; a missing zone, an offset without
// a colon and trailing text are not.
TEST(Rfc3339Seconds, ParsesOffsetsAndRejectsTheRest) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> seconds;
  };
  // Fractions are cut towards the earlier second: half a second before 1970 gives -1, not 0. The
  // two 29 February entries show that the day is checked against the year.
  static const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2026-06-15T10:00:30.999Z", 1781517630},
      {"2026-06-15t10:00:30z", 1781517630},
      {"2026-06-15T12:00:30+02:00", 1781517630},
      {"2026-06-15T07:00:30-03:00", 1781517630},
      {"1969-12-31T23:59:59.5Z", -1},
      {"2024-02-29T00:00:00Z", 1709164800},
      {"2025-02-29T00:00:00Z", std::nullopt},
      {"2026-06-15T10:00:30", std::nullopt},
      {"2026-06-15T10:00:30.Z", std::nullopt},
      {"2026-06-15T24:00:00Z", std::nullopt},
      {"2026-06-15T10:00:30+0200", std::nullopt},
      {"2026-06-15 10:00:30Z", 1781517630},
      {"2026-6-15T10:00:30Z", std::nullopt},
      {"2026-06-15T10:00:30Z ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseRfc3339Seconds(c.text), c.seconds) << c.text;
}

#ifndef _WIN32
TEST(LocalClockRules, DaylightSavingChangesTheOffsetAtTheInstant) {
  // The zone is set before the converter is built. The rule text gives five hours behind UTC, with
  // summer time from the second Sunday in March to the first Sunday in November.
  test::ScopedTimeZone eastern("EST5EDT,M3.2.0,M11.1.0");
  LocalTimeConverter clock;
  // 2026-11-01: clocks go back from 02:00 EDT to 01:00 EST (06:00 UTC).
  const std::int64_t change = 1793512800;  // 2026-11-01T06:00:00Z
  EXPECT_EQ(clock.offsetAt(change - 1), -4 * 3600);
  EXPECT_EQ(clock.offsetAt(change), -5 * 3600);
  // Local slots run backwards here: one second before the change it is 01:59:59, at the change
  // 01:00:00, so the second slot number is 11 lower than the first.
  EXPECT_EQ(clock.localSlot(change - 1), floorDiv(change - 1 - 4 * 3600, 300));
  EXPECT_EQ(clock.localSlot(change), floorDiv(change - 5 * 3600, 300));
  EXPECT_EQ(formatDay(clock.localDay(change)), "2026-11-01");
  EXPECT_EQ(formatDay(clock.localDay(change - 6 * 3600 - 1)), "2026-10-31");  // 23:59:59 EDT
  // The cache gives the same answers as the C library, second by second around the change.
  LocalTimeConverter cached;
  // One converter is used throughout, so an offset remembered from before the change must not be
  // reused after it. Steps of 7 seconds come within 3 seconds before and 4 after the change; the
  // checks above cover the instant itself.
  for (std::int64_t t = change - 1200; t < change + 1200; t += 7) {
    EXPECT_EQ(cached.offsetAt(t), systemUtcOffset(t)) << t;
  }
}
#endif

}  // namespace
}  // namespace meterly

namespace meterly {
namespace {

// UtcTime counts nanoseconds in 64 bits, which reaches from 1677 to 2262. Digits after the ninth
// are dropped, and a time outside the range is refused, not wrapped.
TEST(Rfc3339Time, FractionsAndTheRangeOfUtcTime) {
  EXPECT_EQ(parseRfc3339("2026-06-15T10:00:30.123456789123Z"),
            UtcTime(std::chrono::seconds(1781517630)) + std::chrono::nanoseconds(123456789));
  // An offset of -01:00 adds 3600 seconds, and the half second must survive that shift.
  EXPECT_EQ(parseRfc3339("2026-06-15T10:00:30.5-01:00"), UtcTime(std::chrono::seconds(1781521230)) + std::chrono::milliseconds(500));
  EXPECT_FALSE(parseRfc3339("2999-01-01T00:00:00Z")) << "beyond what nanoseconds in 64 bits hold";
  EXPECT_FALSE(parseRfc3339("1600-01-01T00:00:00Z"));
  EXPECT_TRUE(parseRfc3339("2261-12-31T23:59:59Z"));
}

}  // namespace
}  // namespace meterly
