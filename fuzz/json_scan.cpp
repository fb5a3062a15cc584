// The log reader's strict JSON scanner against nlohmann's parser: both accept or both refuse the same
// documents, a string document reads as the same text and an integer as the same number; and every string
// search path the processor can run finds the same byte from every starting point.
//
// Where they differ by design the comparison is left out: bytes that are not UTF-8 (the scanner passes them
// through, nlohmann refuses them), \u escapes of surrogates (the scanner reads a lone one as U+FFFD), and
// numbers beyond a double's range (valid grammar the scanner skips; nlohmann refuses to build them).
#include <string>

#include "fuzz_target.hpp"
#include "util/json_scan.hpp"
#include "util/json_types.hpp"
#include "util/text.hpp"

namespace {

bool hasSurrogateEscape(std::string_view s) {
  for (std::size_t i = 0; i + 2 < s.size(); ++i) {
    if (s[i] == '\\' && s[i + 1] == 'u' && (s[i + 2] == 'd' || s[i + 2] == 'D')) return true;
  }
  return false;
}

// Records why nlohmann's parser refused a text, building nothing.
struct RefusalReason : nlohmann::json_sax<meterly::Json> {
  int id = 0;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    id = e.id;
    return false;
  }
};

// nlohmann's "number overflow": a number too large for a double.
bool refusedForANumberOutOfRange(std::string_view s) {
  RefusalReason reason;
  meterly::Json::sax_parse(s.begin(), s.end(), &reason, nlohmann::detail::input_format_t::json, true);
  return reason.id == 406;
}

void compareSearchPaths(std::string_view s) {
  const auto paths = meterly::json_scan::stringSearchPaths();
  FUZZ_CHECK(!paths.empty());
  const char* const end = s.data() + s.size();
  const std::size_t starts = s.size() < 80 ? s.size() : 80;
  for (std::size_t from = 0; from <= starts; ++from) {
    const char* first = paths[0](s.data() + from, end);
    FUZZ_CHECK(first >= s.data() + from && first <= end);
    for (const auto& path : paths) FUZZ_CHECK(path(s.data() + from, end) == first);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace meterly;
  const std::string_view input = fuzz::text(data, size);
  compareSearchPaths(input);

  json_scan::Cursor cursor(input);
  const bool scanned = cursor.skipValue() && cursor.atEnd() && cursor.ok();
  if (!isValidUtf8(input) || hasSurrogateEscape(input)) return 0;
  const Json parsed = parseJsonDocument(input);
  if (scanned && parsed.is_discarded() && refusedForANumberOutOfRange(input)) return 0;
  FUZZ_CHECK(scanned == !parsed.is_discarded());
  if (!scanned) return 0;

  if (parsed.is_string()) {
    json_scan::Cursor again(input);
    again.skipWs();
    std::string_view value;
    std::string scratch;
    FUZZ_CHECK(again.string(value, scratch));
    FUZZ_CHECK(value == parsed.get_ref<const std::string&>());
  }
  if (parsed.is_number_unsigned()) {
    json_scan::Cursor again(input);
    again.skipWs();
    std::uint64_t value = 0;
    FUZZ_CHECK(again.unsignedInteger(value));
    FUZZ_CHECK(value == parsed.get<std::uint64_t>());
  }
  return 0;
}
