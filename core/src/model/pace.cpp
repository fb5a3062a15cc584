#include "model/pace.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "util/text.hpp"
#include "util/time.hpp"

namespace meterly {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::seconds kFiveHours = 5h;
constexpr std::chrono::seconds kSevenDays = std::chrono::days(7);

// Points between the use and the share gone by that still count as on pace.
constexpr double kOnPacePoints = 5;

// Whether the label has `word` as one of its words (words split by spaces and middle dots, case ignored):
// "Sessão · 5h" has "5h", "Gemini · semana" and "Semana · Opus" have "semana", "Janela · 15h" has neither.
bool labelHasWord(std::string_view label, std::string_view word) {
  constexpr std::string_view kMiddleDot = "\xC2\xB7";
  std::string text = toLowerUnicode(label);
  for (auto at = text.find(kMiddleDot); at != std::string::npos; at = text.find(kMiddleDot, at)) {
    text.replace(at, kMiddleDot.size(), " ");
  }
  std::istringstream words(text);
  for (std::string w; words >> w;) {
    if (w == word) return true;
  }
  return false;
}

}  // namespace

std::optional<std::chrono::seconds> windowLength(const UsageWindow& window) {
  if (window.id == window_id::kFiveHour) return kFiveHours;
  if (window.id == window_id::kSevenDay) return kSevenDays;
  if (labelHasWord(window.label, "5h")) return kFiveHours;
  if (labelHasWord(window.label, "semana")) return kSevenDays;
  return std::nullopt;
}

std::optional<WindowPace> windowPace(const UsageWindow& window, UtcTime at) {
  const auto length = windowLength(window);
  if (!length || !window.resetsAt || !std::isfinite(window.usedPercent)) return std::nullopt;
  const std::chrono::nanoseconds left = timeBetween(at, *window.resetsAt);
  if (left < 0ns) return std::nullopt;
  const std::chrono::nanoseconds whole = *length;
  const std::chrono::nanoseconds gone = std::clamp(whole - left, 0ns, whole);

  WindowPace pace;
  pace.elapsed = static_cast<double>(gone.count()) / static_cast<double>(whole.count());
  if (gone == 0ns) return pace;
  const double used = window.usedPercent;
  pace.projected = used / pace.elapsed;
  if (used > 0 && used < 100 && *pace.projected > 100) {
    // At the rate so far, what is left of the limit lasts as long as the time gone by × (100 − used) / used.
    const std::chrono::duration<double, std::nano> rest(static_cast<double>(gone.count()) * (100 - used) / used);
    // The rest is shorter than the whole window; only a rest shorter than what is left ends before the reset,
    // and then `at` plus it stays within the reset's range.
    const auto restNs = std::chrono::duration_cast<std::chrono::nanoseconds>(rest);
    if (restNs < left) {
      const UtcTime when = at + restNs;
      const auto second = std::chrono::floor<std::chrono::seconds>(when);
      // Only the first instants UtcTime holds have no whole second of their own within its range.
      const bool holdable = second.time_since_epoch() >= std::chrono::ceil<std::chrono::seconds>(UtcTime::min().time_since_epoch());
      pace.exhaustsAt = holdable ? UtcTime(second) : when;
    }
  }
  return pace;
}

std::optional<std::string> paceLine(const UsageWindow& window, const WindowPace& pace, UtcTime now) {
  if (!window.resetsAt || *window.resetsAt < now) return std::nullopt;
  if (window.usedPercent >= 100) return "limite atingido";
  const double ahead = window.usedPercent - pace.elapsed * 100;
  std::string line = "no ritmo";
  if (std::abs(ahead) > kOnPacePoints) {
    line = std::to_string(std::llround(std::abs(ahead))) + (ahead > 0 ? "% acima do ritmo" : "% abaixo do ritmo");
  }
  // Use ahead of the time gone by always heads past 100 % before the reset, so the state alone would leave out
  // what matters most: when.
  if (pace.exhaustsAt) {
    const bool underAMinute = timeBetween(now, *pace.exhaustsAt) < std::chrono::minutes(1);
    line += " \xC2\xB7 ";
    line += underAMinute ? "esgota agora" : "esgota em ~" + formatCountdown(*pace.exhaustsAt, now);
  }
  return line;
}

}  // namespace meterly
