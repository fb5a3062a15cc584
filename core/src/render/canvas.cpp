#include "render/canvas.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <string>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb/stb_image.h>

namespace meterly {
namespace {

// The blend never divides by less than this, so a fully transparent result keeps finite channels.
constexpr float kMinAlpha = 1.1920929e-7f;

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// Calls visit(x, y, dx, dy) for every pixel of a round shape's bounding box (one pixel of margin, both ends
// included) that lies on the canvas, with dx, dy from the centre to the pixel's centre.
template <typename Visit>
void forEachPixelAround(const Canvas& canvas, float cx, float cy, float radius, Visit visit) {
  if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(radius)) return;
  // Pixels off the canvas would be skipped one by one anyway; the box is cut to the canvas first.
  const auto first = [](double v, std::uint32_t size) {
    return static_cast<std::int64_t>(std::clamp(std::floor(v), 0.0, static_cast<double>(size)));
  };
  const auto last = [](double v, std::uint32_t size) {
    return static_cast<std::int64_t>(std::clamp(std::ceil(v), -1.0, static_cast<double>(size) - 1));
  };
  const std::int64_t top = first(double{cy} - radius - 1, canvas.height());
  const std::int64_t bottom = last(double{cy} + radius + 1, canvas.height());
  const std::int64_t left = first(double{cx} - radius - 1, canvas.width());
  const std::int64_t right = last(double{cx} + radius + 1, canvas.width());
  for (std::int64_t y = top; y <= bottom; ++y) {
    const float dy = static_cast<float>(y) + 0.5f - cy;
    for (std::int64_t x = left; x <= right; ++x) visit(x, y, static_cast<float>(x) + 0.5f - cx, dy);
  }
}

// Blending that ignores the clip band (masks are laid over without it).
void blendUnclipped(Canvas& canvas, std::int64_t x, std::int64_t y, Colour c, float a) {
  if (!(a > 0) || x < 0 || y < 0 || x >= canvas.width() || y >= canvas.height()) return;
  float* p = canvas.pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
  const float d = p[3];
  const float kept = d * (1 - a);
  const float out = a + kept;
  const float div = std::max(out, kMinAlpha);
  p[0] = (c.r * a + p[0] * kept) / div;
  p[1] = (c.g * a + p[1] * kept) / div;
  p[2] = (c.b * a + p[2] * kept) / div;
  p[3] = out;
}

std::uint8_t toByte(float v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f)); }

}  // namespace

Canvas::Canvas(std::uint32_t width, std::uint32_t height)
    : pixels_(std::size_t{width} * height * 4, 0.0f), width_(width), height_(height) {}

void blendPixel(Canvas& canvas, std::int64_t x, std::int64_t y, Colour colour, float alpha) {
  if (!canvas.rowAllowed(y)) return;
  blendUnclipped(canvas, x, y, colour, alpha);
}

void drawRing(Canvas& canvas, float cx, float cy, float outerRadius, float thickness, float fraction, Rgb colour,
              float alpha) {
  constexpr float kTwoPi = 2 * std::numbers::pi_v<float>;
  const float f = clamp01(fraction);
  const float sweep = f * kTwoPi;
  const float half = thickness / 2;
  const float mid = outerRadius - half;
  const bool partial = f < 1;
  const bool caps = f > 0 && f < 1;
  // The two cap centres relative to the ring's centre: the start at 12 o'clock and the end of the sweep.
  const float startX = 0, startY = -mid;
  const float endX = mid * std::sin(sweep), endY = -mid * std::cos(sweep);
  const Colour c = toColour(colour);
  forEachPixelAround(canvas, cx, cy, outerRadius, [&](std::int64_t x, std::int64_t y, float dx, float dy) {
    float coverage = clamp01(half + 0.5f - std::abs(std::hypot(dx, dy) - mid));
    if (coverage > 0 && partial) {
      // Angle clockwise from 12 o'clock, with y growing downwards.
      const float angle = std::fmod(std::atan2(dx, -dy) + kTwoPi, kTwoPi);
      if (angle > sweep) coverage = 0;
    }
    if (caps) {
      coverage = std::max(coverage, clamp01(half + 0.5f - std::hypot(dx - startX, dy - startY)));
      coverage = std::max(coverage, clamp01(half + 0.5f - std::hypot(dx - endX, dy - endY)));
    }
    blendPixel(canvas, x, y, c, alpha * coverage);
  });
}

void drawDisc(Canvas& canvas, float cx, float cy, float radius, Rgb colour, float alpha) {
  const Colour c = toColour(colour);
  forEachPixelAround(canvas, cx, cy, radius, [&](std::int64_t x, std::int64_t y, float dx, float dy) {
    blendPixel(canvas, x, y, c, alpha * clamp01(radius + 0.5f - std::hypot(dx, dy)));
  });
}

void drawMask(Canvas& canvas, const RgbaImage& mask, float x, float y, float width, float height, Rgb colour,
              float alpha) {
  if (!(width >= 0.5f) || !(height >= 0.5f) || mask.width == 0 || mask.height == 0) return;
  // No canvas is ten million pixels across: beyond that (or not finite) there is nothing to draw.
  constexpr float kFar = 1e7f;
  if (!(width < kFar) || !(height < kFar) || !(std::abs(x) < kFar) || !(std::abs(y) < kFar)) return;
  // The output block is ceil(w) x ceil(h) pixels with its top-left at the rounded corner; only its part on
  // the canvas is visited.
  const double left = std::round(x), top = std::round(y);
  const auto firstCol = static_cast<std::int64_t>(std::max(0.0, -left));
  const auto endCol = static_cast<std::int64_t>(std::clamp(canvas.width() - left, 0.0, double{std::ceil(width)}));
  const auto firstRow = static_cast<std::int64_t>(std::max(0.0, -top));
  const auto endRow = static_cast<std::int64_t>(std::clamp(canvas.height() - top, 0.0, double{std::ceil(height)}));
  if (firstCol >= endCol || firstRow >= endRow) return;
  const float srcW = static_cast<float>(mask.width), srcH = static_cast<float>(mask.height);
  const float stepX = srcW / width, stepY = srcH / height;
  const Colour c = toColour(colour);
  // Each output pixel is the mean alpha of the source pixels its box covers. The result is a layer of the
  // colour at that coverage, laid over the canvas at coverage x alpha; only the block can be non-empty, so
  // the layer is never materialised beyond it.
  for (std::int64_t j = firstRow; j < endRow; ++j) {
    const auto sy0 = static_cast<std::int64_t>(std::floor(static_cast<float>(j) * stepY));
    const float syEnd = std::min(static_cast<float>(j + 1) * stepY, srcH);
    for (std::int64_t i = firstCol; i < endCol; ++i) {
      const auto sx0 = static_cast<std::int64_t>(std::floor(static_cast<float>(i) * stepX));
      const float sxEnd = std::min(static_cast<float>(i + 1) * stepX, srcW);
      std::uint32_t sum = 0, count = 0;
      for (std::int64_t sy = sy0; static_cast<float>(sy) < syEnd; ++sy) {
        const std::uint8_t* row = &mask.rgba[static_cast<std::size_t>(sy) * mask.width * 4];
        for (std::int64_t sx = sx0; static_cast<float>(sx) < sxEnd; ++sx) {
          sum += row[static_cast<std::size_t>(sx) * 4 + 3];
          ++count;
        }
      }
      if (count == 0 || sum == 0) continue;
      const float coverage = static_cast<float>(sum) / 255.0f / static_cast<float>(count);
      blendUnclipped(canvas, static_cast<std::int64_t>(left) + i, static_cast<std::int64_t>(top) + j, c,
                     coverage * alpha);
    }
  }
}

std::vector<std::uint8_t> toPremultipliedBgra(const Canvas& canvas) {
  std::vector<std::uint8_t> out(std::size_t{canvas.width()} * canvas.height() * 4);
  std::uint8_t* o = out.data();
  for (std::uint32_t y = 0; y < canvas.height(); ++y) {
    const float* p = canvas.pixel(0, y);
    for (std::uint32_t x = 0; x < canvas.width(); ++x, p += 4, o += 4) {
      const float a = clamp01(p[3]);
      o[0] = toByte(p[2] * a);
      o[1] = toByte(p[1] * a);
      o[2] = toByte(p[0] * a);
      o[3] = toByte(a * 255);
    }
  }
  return out;
}

std::optional<RgbaImage> decodePng(std::span<const unsigned char> png) {
  if (png.empty() || png.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  int w = 0, h = 0, channels = 0;
  stbi_uc* pixels = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &channels, 4);
  if (!pixels) return std::nullopt;
  RgbaImage image;
  image.width = static_cast<std::uint32_t>(w);
  image.height = static_cast<std::uint32_t>(h);
  image.rgba.assign(pixels, pixels + std::size_t{image.width} * image.height * 4);
  stbi_image_free(pixels);
  return image;
}

const RgbaImage* markImage(std::string_view key) {
  static const std::map<std::string, RgbaImage, std::less<>> table = [] {
    std::map<std::string, RgbaImage, std::less<>> t;
    for (std::string_view k : {"claude", "codex", "antigravity", "grok", "kimi", "mark"}) {
      if (auto png = logoPng(k)) {
        if (auto image = decodePng(*png)) t.emplace(std::string(k), std::move(*image));
      }
    }
    return t;
  }();
  if (auto it = table.find(key); it != table.end()) return &it->second;
  return nullptr;
}

}  // namespace meterly
