// Figures for the software renderer: one taskbar widget frame (at 100 % and 200 %, still and mid-change)
// and one tray icon frame. The widget redraws up to 30 times a second while it animates, so a frame should
// cost well under a millisecond at 100 %.
#include <benchmark/benchmark.h>

#include <chrono>

#include "render/tray_icon.hpp"
#include "platform/system.hpp"
#include "render/fonts.hpp"
#include "render/widget.hpp"

namespace meterly {
namespace {

using namespace std::chrono_literals;

// A fixed moment, the start of 1 June 2025 in UTC, so that the countdowns are worked out from the
// same time in every run.
const UtcTime kNow = UtcTime{} + std::chrono::sys_days{std::chrono::year{2025} / 6 / 1}.time_since_epoch();

WidgetItem claude() {
  return {true, 38, "claude", "Claude", "5h", WidgetSecond{"7d", 71, kNow + 76h}, kNow + 2h + 7min, false};
}

// The fonts and the item are made before the loop, so their cost stays out of the figure. A
// changing frame turns the pulse off and adds a previous item, 40 % of the way through the change.
// The height follows the scale: 48 at 1, 96 at 2.
void WidgetFrame(benchmark::State& state, float scale, bool changing) {
  const auto height = static_cast<std::uint32_t>(48 * scale);
  WidgetAnim anim;
  anim.pulseOn = !changing;
  anim.pulsePhase = 0.3f;
  anim.rotation = 0.5f;
  if (changing) {
    anim.previous = WidgetItem{true, 94, "codex", "ChatGPT", "5h", std::nullopt, kNow + 25min, false};
    anim.progress = 0.4f;
  }
  const WidgetItem item = claude();
  FontSet fontSet(platform::hostSystem());
  const WidgetFonts fonts = widgetFonts(fontSet);
  if (!fonts.regular || !fonts.semibold) state.SetLabel("without system fonts: no text drawn");
  std::size_t pixels = 0;
  for (auto _ : state) {
    const WidgetImage image = renderWidget(item, height, scale, false, 0, kNow, anim, fonts);
    // Four bytes make a pixel. The count is read from the image because the call passes a height
    // but no width.
    pixels = image.bgra.size() / 4;
    benchmark::DoNotOptimize(image.bgra.data());
  }
  state.counters["pixels"] = static_cast<double>(pixels);
}

void TrayIconFrame(benchmark::State& state, double scale) {
  float t = 0;
  for (auto _ : state) {
    const RgbaImage icon = renderTrayIcon(scale, 1, trayBusyLevels(t));
    benchmark::DoNotOptimize(icon.rgba.data());
    // Moves the phase on after each frame, so the figure averages over many phases instead of
    // timing one picture again and again.
    t += 0.11f;
  }
}

BENCHMARK_CAPTURE(WidgetFrame, scale1_rolling, 1.0f, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(WidgetFrame, scale1_changing, 1.0f, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(WidgetFrame, scale2_rolling, 2.0f, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(WidgetFrame, scale2_changing, 2.0f, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(TrayIconFrame, side16, 1.0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(TrayIconFrame, side32, 2.0)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace meterly

BENCHMARK_MAIN();
