#pragma once
// TrueType text for the widget: two process-wide fonts (regular and semibold), drawn with anti-aliasing at
// fractional pen positions and measured exactly as drawn. No kerning, shaping, line breaking or fallback.
#include <array>
#include <mutex>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "model/provider_registry.hpp"
#include "platform/system_fonts.hpp"
#include "render/canvas.hpp"

namespace meterly {

namespace platform {
class System;
}

// The file name of a style in a fonts folder: "segoeui.ttf" or "seguisb.ttf".
std::string_view fontFileName(FontStyle style);

// A parsed TrueType or OpenType font (the first face of a collection), holding its own bytes.
class Font {
 public:
  // Nothing when the file cannot be read or parsed.
  static std::unique_ptr<Font> fromFile(const std::filesystem::path& file);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  struct Impl;
  const Impl& impl() const { return *impl_; }

 private:
  explicit Font(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The font of a style in `folder` (by its file name there).
std::unique_ptr<Font> loadFont(const std::filesystem::path& folder, FontStyle style);

// Where a style's font comes from: the folder in METERLY_FONTS_DIR when that is set (and only it), else
// WINDIR's "Fonts" folder; with neither, the system's own sans-serif where the platform has a font matcher
// (Linux: fontconfig), else nothing.
std::optional<std::filesystem::path> fontFile(FontStyle style, const platform::System& system);

// The two fonts of the program, each loaded on first use through fontFile; a style that could not be
// loaded stays absent (never retried). Safe to use from several threads.
class FontSet {
 public:
  explicit FontSet(const platform::System& system) : system_(system) {}
  FontSet(const FontSet&) = delete;
  FontSet& operator=(const FontSet&) = delete;
  const Font* font(FontStyle style);

 private:
  const platform::System& system_;
  std::array<std::unique_ptr<Font>, 2> slots_;
  std::array<std::once_flag, 2> filled_;
};

// Draws `text` (UTF-8) with the pen starting at x on baseline y, scaled so that the font's ascent minus
// descent spans `size` pixels. Every covered pixel is blended through blendPixel, so the clip band applies.
// Nothing is drawn without a font.
void drawText(Canvas& canvas, const Font* font, std::string_view text, float size, float x, float y, Rgb colour,
              float alpha);

// The advance width of `text` in pixels, exactly as drawText moves its pen; 0 without a font.
float measureText(const Font* font, std::string_view text, float size);

}  // namespace meterly
