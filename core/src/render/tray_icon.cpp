#include "render/tray_icon.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "util/embedded.hpp"

namespace meterly_tray {
extern const meterly::EmbeddedFile kFiles[];
extern const std::size_t kFileCount;
}  // namespace meterly_tray

namespace meterly {
namespace {

constexpr std::array<int, 8> kSides = {16, 20, 22, 24, 32, 40, 48, 64};

// The mark's design grid and its three bars, in design units; every bar stands on y = 222.
constexpr double kGridWidth = 195, kGridHeight = 269, kBarBottom = 222;
struct Bar {
  double left, right, height;
};
constexpr std::array<Bar, 3> kBars = {{{34, 55, 44}, {67, 87, 70}, {100, 121, 98}}};

// Critical: the whole glyph in the alert red.
constexpr std::array<std::uint8_t, 3> kAlertRed = {0xFF, 0x45, 0x3A};
// Warning: the bars in a deep red. The alert red on the orange glyph reads at only 1.6:1, so at 16 pixels the
// painted bars vanished into the mark; this red stands out of the orange at 3.4:1 and, on a dark taskbar,
// still reads as red paint rather than as the still icon's holes.
constexpr std::array<std::uint8_t, 3> kWarningRed = {0xAE, 0x00, 0x0C};

// The stored images of the mark without bars, decoded once.
const RgbaImage& storedImage(int side) {
  static const std::array<RgbaImage, kSides.size()> images = [] {
    std::array<RgbaImage, kSides.size()> out;
    for (std::size_t i = 0; i < kSides.size(); ++i) {
      const std::string name = "tray-" + std::to_string(kSides[i]) + ".png";
      for (std::size_t f = 0; f < meterly_tray::kFileCount; ++f) {
        if (name == meterly_tray::kFiles[f].name) {
          if (auto image = decodePng(meterly_tray::kFiles[f].bytes)) out[i] = std::move(*image);
        }
      }
    }
    return out;
  }();
  const auto at = std::find(kSides.begin(), kSides.end(), side) - kSides.begin();
  return images[static_cast<std::size_t>(at)];
}

// The length of [a0, a1] within [b0, b1], clamped to 0..1 (a pixel's share of a span).
double overlap(double a0, double a1, double b0, double b1) {
  return std::clamp(std::min(a1, b1) - std::max(a0, b0), 0.0, 1.0);
}

std::uint8_t roundByte(double v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0)); }

}  // namespace

int trayIconSide(std::optional<double> scale) {
  if (!scale || !std::isfinite(*scale) || *scale <= 0) return kSides.front();
  const double wanted = std::round(16 * *scale);
  for (const int side : kSides) {
    if (side >= wanted) return side;
  }
  return kSides.back();
}

std::span<const int> trayIconSides() { return kSides; }

RgbaImage renderTrayIcon(std::optional<double> monitorScale, int alertLevel, std::array<float, 3> barLevels) {
  return renderTrayIconAtSide(trayIconSide(monitorScale), alertLevel, barLevels);
}

RgbaImage renderTrayIconAtSide(int wanted, int alertLevel, std::array<float, 3> barLevels) {
  const auto at = std::find_if(kSides.begin(), kSides.end(), [wanted](int s) { return s >= wanted; });
  const int n = at == kSides.end() ? kSides.back() : *at;
  RgbaImage icon = storedImage(n);
  if (icon.width != static_cast<std::uint32_t>(n) || icon.height != static_cast<std::uint32_t>(n)) return icon;
  const int level = std::clamp(alertLevel, 0, 2);
  if (level == 2) {
    for (std::size_t i = 0; i < icon.rgba.size(); i += 4) std::copy(kAlertRed.begin(), kAlertRed.end(), &icon.rgba[i]);
  }

  const double side = n;
  const double k = side / kGridHeight;
  const double offset = std::floor((side - std::round(kGridWidth * k)) / 2);
  const double bottom = kBarBottom * k;
  for (std::size_t b = 0; b < kBars.size(); ++b) {
    const double l = std::isnan(barLevels[b]) ? 0.0 : std::clamp(static_cast<double>(barLevels[b]), 0.0, 1.0);
    const double top = (kBarBottom - l * kBars[b].height) * k;
    const double left = kBars[b].left * k + offset;
    const double right = kBars[b].right * k + offset;
    const int rowEnd = std::min(n, static_cast<int>(std::ceil(bottom)));
    const int colEnd = std::min(n, static_cast<int>(std::ceil(right)));
    for (int y = std::max(0, static_cast<int>(std::floor(top))); y < rowEnd; ++y) {
      const double rowCover = overlap(y, y + 1.0, top, bottom);
      for (int x = std::max(0, static_cast<int>(std::floor(left))); x < colEnd; ++x) {
        const double coverage = rowCover * overlap(x, x + 1.0, left, right);
        std::uint8_t* p = &icon.rgba[(static_cast<std::size_t>(y) * icon.width + static_cast<std::size_t>(x)) * 4];
        if (level == 1) {
          // The bar is painted deep red over the orange glyph.
          for (int c = 0; c < 3; ++c) p[c] = roundByte(kWarningRed[static_cast<std::size_t>(c)] * coverage + p[c] * (1 - coverage));
        } else {
          // The bar is a hole through the glyph.
          p[3] = roundByte((1 - coverage) * p[3]);
        }
      }
    }
  }
  return icon;
}

std::array<float, 3> trayBusyLevels(float seconds) {
  std::array<float, 3> levels{};
  for (std::size_t i = 0; i < levels.size(); ++i) {
    levels[i] = std::abs(std::sin(1.9f * static_cast<float>(i) + 5.0f * seconds)) * 0.65f + 0.35f;
  }
  return levels;
}

}  // namespace meterly
