#pragma once
// A small software canvas for the tray icon and the taskbar widget: float RGBA pixels with straight alpha,
// source-over blending, anti-aliased rings and discs, tinted masks, and the conversion to the premultiplied
// BGRA bytes a layered window takes. Coordinates are physical pixels; a pixel's centre is at index + 0.5.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "model/provider_registry.hpp"

namespace meterly {

// An 8-bit RGBA image with straight alpha, rows top to bottom.
struct RgbaImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

// A colour widened to three floats on the 0..255 scale.
struct Colour {
  float r = 0, g = 0, b = 0;
};
constexpr Colour toColour(Rgb c) {
  return {static_cast<float>(c & 0xFF), static_cast<float>((c >> 8) & 0xFF), static_cast<float>((c >> 16) & 0xFF)};
}

class Canvas {
 public:
  // A fully transparent canvas.
  Canvas(std::uint32_t width, std::uint32_t height);

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

  // R, G, B on the 0..255 scale and alpha on 0..1, straight, for pixel (x, y); both must be inside.
  float* pixel(std::uint32_t x, std::uint32_t y) { return &pixels_[(std::size_t{y} * width_ + x) * 4]; }
  const float* pixel(std::uint32_t x, std::uint32_t y) const {
    return &pixels_[(std::size_t{y} * width_ + x) * 4];
  }

  // While the clip is on, blending touches only rows in [top, bottom).
  void setClip(std::int32_t top, std::int32_t bottom) {
    clipOn_ = true;
    clipTop_ = top;
    clipBottom_ = bottom;
  }
  void clearClip() { clipOn_ = false; }
  bool rowAllowed(std::int64_t y) const { return !clipOn_ || (y >= clipTop_ && y < clipBottom_); }

 private:
  std::vector<float> pixels_;
  bool clipOn_ = false;
  std::int32_t clipTop_ = 0, clipBottom_ = 0;
  std::uint32_t width_, height_;
};

// Source-over blending of one pixel. Skipped outside the canvas, outside the clip band, or for alpha <= 0.
void blendPixel(Canvas& canvas, std::int64_t x, std::int64_t y, Colour colour, float alpha);

// A ring of outer radius `outerRadius` and stroke `thickness`, swept clockwise from 12 o'clock over
// `fraction` (0..1) of the circle, with round ends when the sweep is partial.
void drawRing(Canvas& canvas, float cx, float cy, float outerRadius, float thickness, float fraction, Rgb colour,
              float alpha);

// An anti-aliased disc.
void drawDisc(Canvas& canvas, float cx, float cy, float radius, Rgb colour, float alpha);

// The alpha of `mask` box-filtered into a width x height rectangle at (x, y), tinted with `colour`. The clip
// band does not apply to masks.
void drawMask(Canvas& canvas, const RgbaImage& mask, float x, float y, float width, float height, Rgb colour,
              float alpha);

// Width x height x 4 bytes: B, G, R premultiplied by alpha, then alpha, rows top to bottom.
std::vector<std::uint8_t> toPremultipliedBgra(const Canvas& canvas);

// PNG bytes decoded to RGBA; nothing when they are not a PNG this decoder reads.
std::optional<RgbaImage> decodePng(std::span<const unsigned char> png);

// A service's 64 x 64 mark ("claude", "codex", "antigravity", "grok", "kimi") or the application's "mark",
// decoded once on first use; nothing for an unknown key or an image that did not decode.
const RgbaImage* markImage(std::string_view key);

}  // namespace meterly
