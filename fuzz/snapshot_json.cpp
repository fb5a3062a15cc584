// The snapshot JSON writer over records built from the input: any texts (not UTF-8 included), any doubles
// (not a number and infinities included), any times the clock can hold. The output always reads back as a
// JSON document, and texts that were UTF-8 read back unchanged.
#include <cstring>
#include <string>

#include "fuzz_target.hpp"
#include "model/provider_registry.hpp"
#include "model/snapshot.hpp"
#include "util/json_types.hpp"
#include "util/text.hpp"

namespace {

// Takes values off the front of the input; zeros once it runs out.
class Reader {
 public:
  explicit Reader(std::string_view input) : rest_(input) {}
  bool more() const { return !rest_.empty(); }
  std::uint8_t byte() {
    if (rest_.empty()) return 0;
    const auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  template <typename T>
  T raw() {
    // A value cut short by the end of the input keeps the bytes it got and zeros for the rest.
    // Copying the bytes gives every bit pattern a way in, which is how doubles that are not a
    // number arise.
    unsigned char bytes[sizeof(T)] = {};
    for (auto& b : bytes) b = byte();
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
  }
  std::string text() {
    // The length is 0 to 23, then clipped to what is left: a byte of 50 asks for 50 % 24 = 2
    // bytes.
    const std::size_t n = byte() % 24;
    const std::size_t take = n < rest_.size() ? n : rest_.size();
    std::string s(rest_.substr(0, take));
    rest_.remove_prefix(take);
    return s;
  }
  meterly::UtcTime time() { return meterly::UtcTime(std::chrono::nanoseconds(raw<std::int64_t>())); }

 private:
  std::string_view rest_;
};

meterly::TokenTotals totals(Reader& in) {
  // Braces evaluate their items left to right, so the same bytes always fill the same fields.
  return {in.raw<std::uint64_t>(), in.raw<std::uint64_t>(), in.raw<std::uint64_t>(),
          in.raw<std::uint64_t>(), in.raw<double>(),        in.raw<double>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace meterly;
  Reader in(fuzz::text(data, size));
  const auto providers = ProviderRegistry::all();
  std::vector<Snapshot> snapshots;
  // The input's end is checked only between records; one already begun is finished with zeros.
  while (in.more() && snapshots.size() < 4) {
    Snapshot s = newSnapshot(providers[in.byte() % providers.size()], in.time());
    const std::uint8_t flags = in.byte();
    // The low two bits pick the status and the higher ones switch parts on: 0x2D gives status 1
    // with a plan, a message and tokens, but no log reading and no activity.
    s.status = static_cast<SnapshotStatus>(flags % 4);
    if (flags & 0x04) s.plan = in.text();
    if (flags & 0x08) s.message = in.text();
    s.readingLogs = (flags & 0x10) != 0;
    // Once the input is spent the count reads as 0, so no further windows are added.
    for (std::uint8_t n = in.byte() % 4; n > 0; --n) {
      // Only this double passes through finitePercent; those of the totals and the daily entries
      // reach the writer raw.
      UsageWindow w{in.text(), in.text(), finitePercent(in.raw<double>()), std::nullopt};
      if (in.byte() & 1) w.resetsAt = in.time();
      s.windows.push_back(std::move(w));
    }
    if (flags & 0x20) {
      TokenSummary t{totals(in), totals(in), totals(in), {}, {}, (in.byte() & 1) != 0, {}};
      for (std::uint8_t n = in.byte() % 3; n > 0; --n) t.daily.push_back({in.text(), in.raw<double>(), in.raw<std::uint64_t>()});
      for (std::uint8_t n = in.byte() % 3; n > 0; --n) {
        t.models.push_back({in.text(), totals(in), (in.byte() & 1) != 0, in.raw<std::uint32_t>()});
      }
      for (std::uint8_t n = in.byte() % 3; n > 0; --n) t.sources.push_back(in.text());
      s.tokens = std::move(t);
    }
    if (flags & 0x40) {
      ActivitySummary a{in.raw<std::uint32_t>(), in.raw<std::uint32_t>(), {}};
      for (std::uint8_t n = in.byte() % 3; n > 0; --n) a.daily.push_back({in.text(), in.raw<std::uint32_t>()});
      s.activity = std::move(a);
    }
    snapshots.push_back(std::move(s));
  }

  for (const auto& s : snapshots) {
    const Json back = parseJsonDocument(encodeSnapshot(s));
    FUZZ_CHECK(back.is_object());
    // The size must match before the loop below may index both lists by the same position.
    FUZZ_CHECK(back.contains("windows") && back["windows"].size() == s.windows.size());
    // Text that is not UTF-8 only has to leave the document readable, so its value is not
    // compared.
    if (s.plan && isValidUtf8(*s.plan)) FUZZ_CHECK(back["plan"] == *s.plan);
    if (s.message && isValidUtf8(*s.message)) FUZZ_CHECK(back["message"] == *s.message);
    for (std::size_t i = 0; i < s.windows.size(); ++i) {
      if (isValidUtf8(s.windows[i].id)) FUZZ_CHECK(back["windows"][i]["id"] == s.windows[i].id);
    }
  }
  // An input with no records still has to encode as an empty array.
  const Json all = parseJsonDocument(encodeSnapshots(snapshots));
  FUZZ_CHECK(all.is_array() && all.size() == snapshots.size());
  return 0;
}
