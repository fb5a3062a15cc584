/*
 * Checks how usage of a limit is compared with the time gone by in its window. windowLength finds
 * the length from a window's id or label, windowPace uses it with the reset time to work out the
 * elapsed share, the projected use and the moment the limit is reached, and paceLine turns that
 * into the Portuguese text. The pace belongs to the time of the reading, while the line may be
 * written later and takes its own time. The last test covers the same steps, together with
 * countdowns and time differences, at the ends of the range of UtcTime.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "model/pace.hpp"
#include "render/widget.hpp"
#include "util/time.hpp"

namespace meterly {
namespace {

using namespace std::chrono;

TEST(Pace, WindowsRenewedOnAFixedCycleHaveALength) {
  struct Case {
    std::string_view id, label;
    std::optional<seconds> length;
  };
  // Either the id or the label is enough. The label's last part is matched as a whole and without
  // regard to case, so "SEMANA" gives seven days but "15h" and "Semanas" give nothing. No length
  // means that no pace can be worked out.
  static const Case cases[] = {
      {"five_hour", "Sessão · 5h", hours(5)},
      {"five_hour", "Janela", hours(5)},  // the id decides first
      {"gemini-flash", "Flash · 5h", hours(5)},
      {"seven_day", "Semana", days(7)},
      {"seven_day", "Semana · créditos", days(7)},
      {"seven_day_opus", "Semana · Opus", days(7)},
      {"seven_day_design", "Semana · Design", days(7)},
      {"gemini-pro", "Pro · semana", days(7)},
      {"gemini-pro", "Pro·SEMANA", days(7)},
      {"month", "Mês", std::nullopt},
      {"primary", "Janela · 15h", std::nullopt},
      {"primary_window", "Limite", std::nullopt},
      {"credits", "Créditos", std::nullopt},
      {"weeks", "Semanas", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windowLength(UsageWindow{std::string(c.id), std::string(c.label), 10, std::nullopt}), c.length)
        << c.id << " / " << c.label;
  }
}

// Every case reads the window at kAt; `left` is the time from then to the reset and `later` how long after
// the reading the line is written.
TEST(Pace, FiguresAndLineOfAWindow) {
  constexpr auto kAt = sys_days{2026y / March / 10} + 12h;
  // The reset time is left empty here and filled in by the loop from the case's time left.
  const auto session = [](double used) { return UsageWindow{"five_hour", "Sessão · 5h", used, std::nullopt}; };
  const auto week = [](double used) { return UsageWindow{"seven_day", "Semana", used, std::nullopt}; };
  struct Case {
    std::string_view name;
    UsageWindow window;
    nanoseconds left;
    nanoseconds later;
    bool hasPace;
    double elapsed;
    std::optional<double> projected;
    std::optional<seconds> exhaustsIn;  // from kAt
    std::optional<std::string_view> line;
  };
  // Elapsed is the share of the window gone, and projected is used divided by elapsed. For 62 %
  // after 84 of 168 hours: 62 / 0.5 = 124, 12 points above the expected 50, and the limit comes at
  // 84 / 0.62 = 135.48 hours, about 51h 29min after the reading. Up to 5 points either way read as
  // on pace. With nothing elapsed there is no projection, as it would divide by zero.
  const Case cases[] = {
      {"start of the window", session(0), hours(5), {}, true, 0, std::nullopt, std::nullopt, "no ritmo"},
      {"start, some use already", session(12), hours(5), {}, true, 0, std::nullopt, std::nullopt, "12% acima do ritmo"},
      {"end of the window", session(80), 0s, {}, true, 1, 80, std::nullopt, "20% abaixo do ritmo"},
      {"nothing used halfway", session(0), 150min, {}, true, 0.5, 0, std::nullopt, "50% abaixo do ritmo"},
      {"already at the limit", session(100), 150min, {}, true, 0.5, 200, std::nullopt, "limite atingido"},
      {"over the limit", week(130), hours(84), {}, true, 0.5, 260, std::nullopt, "limite atingido"},
      {"reset in the past", session(40), -1s, {}, false, 0, std::nullopt, std::nullopt, std::nullopt},
      {"reset further away than the window", session(30), hours(6), {}, true, 0, std::nullopt, std::nullopt,
       "30% acima do ritmo"},
      {"5 points below", session(45), 150min, {}, true, 0.5, 90, std::nullopt, "no ritmo"},
      {"5 points above, out before the reset", session(55), 150min, {}, true, 0.5, 110, 2h + 2min + 43s,
       "no ritmo · esgota em ~2h 02m"},
      {"above the pace", week(62), hours(84), {}, true, 0.5, 124, 51h + 29min + 1s,
       "12% acima do ritmo · esgota em ~2d 3h"},
      {"below the pace", week(30), hours(84), {}, true, 0.5, 60, std::nullopt, "20% abaixo do ritmo"},
      {"difference rounded to whole points", week(17.6), hours(24 * 6) + hours(7) + 12min, {}, true, 0.1, 176,
       days(3) + 6h + 39min + 16s, "8% acima do ritmo · esgota em ~3d 6h"},
      {"out exactly at the reset", session(50), 150min, {}, true, 0.5, 100, std::nullopt, "no ritmo"},
      {"out after the reset", session(48), 150min, {}, true, 0.5, 96, std::nullopt, "no ritmo"},
      {"out before the reset, written later", session(60), 150min, 10min, true, 0.5, 120, 100min,
       "10% acima do ritmo · esgota em ~1h 30m"},
      {"out in under a minute", session(60), 150min, 99min + 30s, true, 0.5, 120, 100min,
       "10% acima do ritmo · esgota agora"},
      {"reset passed since the reading", session(60), 150min, 151min, true, 0.5, 120, 100min, std::nullopt},
  };
  // Taken by copy because the table is const and the reset time is set on the window.
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    c.window.resetsAt = kAt + c.left;
    const auto pace = windowPace(c.window, kAt);
    ASSERT_EQ(pace.has_value(), c.hasPace);
    // Without a pace the remaining columns of the case have no meaning.
    if (!pace) continue;
    EXPECT_DOUBLE_EQ(pace->elapsed, c.elapsed);
    ASSERT_EQ(pace->projected.has_value(), c.projected.has_value());
    if (c.projected) {
      EXPECT_DOUBLE_EQ(*pace->projected, *c.projected);
    }
    const std::optional<UtcTime> exhaustsAt =
        c.exhaustsIn ? std::optional<UtcTime>(kAt + *c.exhaustsIn) : std::nullopt;
    // Compared exactly, so the moment is expected in whole seconds, rounded down: 51h 29min 1.9s
    // becomes 1s.
    EXPECT_EQ(pace->exhaustsAt, exhaustsAt);
    // The countdown runs from the time of writing: out in 100 minutes and written 10 minutes later
    // gives 1h 30m. Once the reset has passed there is no line.
    const auto line = paceLine(c.window, *pace, kAt + c.later);
    EXPECT_EQ(line, c.line ? std::optional<std::string>(*c.line) : std::nullopt);
  }
}

TEST(Pace, NoWindowWithoutALengthOrAResetTimeHasOne) {
  constexpr auto kAt = sys_days{2026y / March / 10} + 12h;
  // A length without a reset time, then a reset time without a length, then both: only the last
  // gives a pace.
  EXPECT_FALSE(windowPace({"five_hour", "Sessão · 5h", 40, std::nullopt}, kAt));
  EXPECT_FALSE(windowPace({"month", "Mês", 40, kAt + days(3)}, kAt));
  EXPECT_TRUE(windowPace({"five_hour", "Sessão · 5h", 40, kAt + 1h}, kAt));
}

// A reset time a service sent can be anywhere UtcTime reaches, from 1677 to 2262; the difference from now of
// one at either end does not fit 64 bits of nanoseconds. It must read as long past or far ahead, never wrap.
TEST(Pace, ResetTimesAtTheEndsOfTheRangeReadAsPastOrFarAhead) {
  constexpr auto kAt = sys_days{2026y / March / 10} + 12h;
  const UtcTime earliest = UtcTime::min(), latest = UtcTime::max();
  EXPECT_FALSE(windowPace({"five_hour", "Sessão · 5h", 40, earliest}, kAt)) << "a reset long past";
  const auto ahead = windowPace({"five_hour", "Sessão · 5h", 40, latest}, kAt);
  ASSERT_TRUE(ahead);
  // The time left far exceeds five hours, so the elapsed share is held at 0 instead of going
  // negative.
  EXPECT_EQ(ahead->elapsed, 0) << "a reset far ahead: nothing of the window gone by";
  EXPECT_EQ(formatCountdown(earliest, kAt), "agora");
  EXPECT_EQ(formatCountdown(latest, kAt), "86229d 11h") << "to 2262-04-11T23:47:16Z";
  // Seen from the ends themselves.
  EXPECT_EQ(formatCountdown(latest, earliest), formatCountdown(latest, earliest + nanoseconds(1)));
  EXPECT_EQ(timeBetween(earliest, latest), nanoseconds::max());
  EXPECT_EQ(timeBetween(latest, earliest), nanoseconds::min());
  // A difference that fits comes out exact.
  EXPECT_EQ(timeBetween(kAt, kAt + 90s), 90s);
  // The rate reaches the limit before a reset at the far end, from a start at the near end.
  const auto early = windowPace({"five_hour", "Sessão · 5h", 90, earliest + 1h}, earliest);
  // One of five hours is left, so the window began 4 hours before the earliest time UtcTime can
  // hold. 90 % in 4 hours reaches 100 % after about 4h 27min, ahead of the reset, so a moment must
  // be given.
  ASSERT_TRUE(early);
  EXPECT_TRUE(early->exhaustsAt) << "used 90 % in the first hour of five";
}

}  // namespace
}  // namespace meterly
