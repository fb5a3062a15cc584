/*
 * Builds registry values, reads them back as text and hands out the process's real clock. Each
 * factory sets the type and the one field that goes with it; the rest keep their defaults, because
 * equality compares all fields.
 */
#include "platform/system.hpp"

namespace meterly::platform {

RegValue RegValue::string(std::string value) {
  RegValue v;
  v.type = RegType::String;
  v.text = std::move(value);
  return v;
}

RegValue RegValue::dword(std::uint32_t value) {
  RegValue v;
  v.type = RegType::Dword;
  v.number = value;
  return v;
}

RegValue RegValue::qword(std::uint64_t value) {
  RegValue v;
  v.type = RegType::Qword;
  v.number = value;
  return v;
}

std::optional<std::string> RegValue::asText() const {
  switch (type) {
    case RegType::String:
    case RegType::ExpandString:
      return text;
    case RegType::MultiString: {
      // The strings "a" and "b" give "a\nb"; an empty list gives an empty text, not nullopt.
      std::string joined;
      for (std::size_t i = 0; i < strings.size(); ++i) {
        if (i) joined.push_back('\n');
        joined += strings[i];
      }
      return joined;
    }
    default:
      return std::nullopt;
  }
}

namespace {
class RealClock final : public Clock {
 public:
  UtcTime utcNow() const override {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  }
  std::chrono::steady_clock::time_point monotonicNow() const override { return std::chrono::steady_clock::now(); }
};
}  // namespace

std::shared_ptr<const Clock> sharedSystemClock() {
  // Made on the first call, even with several threads; the static keeps it alive for the
  // references systemClock() returns.
  static const std::shared_ptr<const Clock> clock = std::make_shared<const RealClock>();
  return clock;
}

const Clock& systemClock() { return *sharedSystemClock(); }

}  // namespace meterly::platform
