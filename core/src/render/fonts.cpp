/*
 * Loads TrueType fonts through stb_truetype and uses them to draw or measure a single run of UTF-8
 * text. FontSet::font asks fontFile for a path and keeps what Font::fromFile makes of it, null
 * included. drawText and measureText both decode with scalarValues, take their scale from scaleFor
 * and add up the same unrounded advances, which is why a measured width matches the drawn one.
 * Both accept a null font, so callers need not check whether a load succeeded.
 */
#include "render/fonts.hpp"

#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "util/text.hpp"
#include "platform/system.hpp"

#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

namespace meterly {

struct Font::Impl {
  // info points into this buffer rather than copying it, so the bytes must live as long as info
  // and must not be reallocated after stbtt_InitFont.
  std::vector<unsigned char> bytes;
  stbtt_fontinfo info{};
};

namespace {

// The text's Unicode scalar values; invalid UTF-8 becomes U+FFFD.
std::u32string scalarValues(std::string_view text) {
  const std::u16string units = utf8ToUtf16(text);
  std::u32string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t u = units[i];
    // A high surrogate consumes the next unit too: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
    // = 0x1F600. The test on i + 1 keeps the ++i below inside the string.
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size()) {
      // utf8ToUtf16 only writes surrogates in pairs.
      out.push_back(0x10000 + ((u - 0xD800) << 10) + (units[++i] - 0xDC00));
    } else {
      out.push_back(u);
    }
  }
  return out;
}

std::optional<std::vector<unsigned char>> readWhole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // An empty file yields an empty vector, not nullopt, so fromFile tests for both.
  if (in.bad()) return std::nullopt;
  return bytes;
}

// Font units to pixels so that ascent minus descent spans `size`.
float scaleFor(const Font::Impl& font, float size) { return stbtt_ScaleForPixelHeight(&font.info, size); }

float advance(const Font::Impl& font, int glyph, float scale) {
  int advanceWidth = 0, leftBearing = 0;
  stbtt_GetGlyphHMetrics(&font.info, glyph, &advanceWidth, &leftBearing);
  return static_cast<float>(advanceWidth) * scale;
}

}  // namespace

Font::Font(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares that type.
Font::~Font() = default;

std::unique_ptr<Font> Font::fromFile(const std::filesystem::path& file) {
  auto bytes = readWhole(file);
  if (!bytes || bytes->empty()) return nullptr;
  auto impl = std::make_unique<Impl>();
  // The bytes must be in their final place before stbtt_InitFont stores a pointer to them. Handing
  // impl to the Font later leaves the buffer where it is.
  impl->bytes = std::move(*bytes);
  const int offset = stbtt_GetFontOffsetForIndex(impl->bytes.data(), 0);
  // stb_truetype answers -1 for data it does not recognise as a font.
  if (offset < 0 || static_cast<std::size_t>(offset) >= impl->bytes.size()) return nullptr;
  if (!stbtt_InitFont(&impl->info, impl->bytes.data(), offset)) return nullptr;
  int ascent = 0, descent = 0, lineGap = 0;
  stbtt_GetFontVMetrics(&impl->info, &ascent, &descent, &lineGap);
  // scaleFor divides by this span: zero would give an infinite scale, and a negative span would
  // mirror the glyphs.
  if (ascent - descent <= 0) return nullptr;
  return std::unique_ptr<Font>(new Font(std::move(impl)));
}

std::string_view fontFileName(FontStyle style) {
  return style == FontStyle::Regular ? "segoeui.ttf" : "seguisb.ttf";
}

std::unique_ptr<Font> loadFont(const std::filesystem::path& folder, FontStyle style) {
  return Font::fromFile(folder / fontFileName(style));
}

std::optional<std::filesystem::path> fontFile(FontStyle style, const platform::System& system) {
  if (auto dir = system.env("METERLY_FONTS_DIR")) return pathFromUtf8(*dir) / fontFileName(style);
  if (auto windir = system.env("WINDIR")) return pathFromUtf8(*windir) / "Fonts" / fontFileName(style);
  return systemFontFile(style);
}

const Font* FontSet::font(FontStyle style) {
  const auto i = static_cast<std::size_t>(style);
  // Threads arriving during the load wait here until the slot is written, so the read below needs
  // no lock.
  std::call_once(filled_[i], [&] {
    if (auto file = fontFile(style, system_)) slots_[i] = Font::fromFile(*file);
  });
  return slots_[i].get();
}

void drawText(Canvas& canvas, const Font* font, std::string_view text, float size, float x, float y, Rgb colour,
              float alpha) {
  // !(size > 0) also rejects NaN, which size <= 0 would let through.
  if (!font || text.empty() || !(size > 0) || !std::isfinite(size) || !std::isfinite(x) || !std::isfinite(y)) return;
  const Font::Impl& f = font->impl();
  const float scale = scaleFor(f, size);
  const Colour c = toColour(colour);
  // The whole part places the bitmap and the fraction goes to the rasteriser: y = 20.25 gives row
  // 20 and a shift of 0.25. The pen is split the same way for each glyph.
  const float baseY = std::floor(y);
  const float shiftY = y - baseY;
  std::vector<unsigned char> bitmap;
  float pen = x;
  for (const char32_t cp : scalarValues(text)) {
    const int glyph = stbtt_FindGlyphIndex(&f.info, static_cast<int>(cp));  // 0 when the font has none
    const float baseX = std::floor(pen);
    const float shiftX = pen - baseX;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    stbtt_GetGlyphBitmapBoxSubpixel(&f.info, glyph, scale, scale, shiftX, shiftY, &x0, &y0, &x1, &y1);
    const int w = x1 - x0, h = y1 - y0;
    // A space has an empty box; it draws nothing but still moves the pen below.
    if (w > 0 && h > 0) {
      bitmap.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
      stbtt_MakeGlyphBitmapSubpixel(&f.info, bitmap.data(), w, h, w, scale, scale, shiftX, shiftY, glyph);
      const auto left = static_cast<std::int64_t>(baseX) + x0;
      const auto top = static_cast<std::int64_t>(baseY) + y0;
      for (int j = 0; j < h; ++j) {
        if (!canvas.rowAllowed(top + j)) continue;
        const unsigned char* row = &bitmap[static_cast<std::size_t>(j) * static_cast<std::size_t>(w)];
        for (int i = 0; i < w; ++i) {
          // Glyph coverage scales the alpha: 51 of 255 at alpha 0.5 blends with 0.1.
          if (row[i]) blendPixel(canvas, left + i, top + j, c, alpha * static_cast<float>(row[i]) / 255.0f);
        }
      }
    }
    pen += advance(f, glyph, scale);
  }
}

float measureText(const Font* font, std::string_view text, float size) {
  if (!font || text.empty() || !(size > 0)) return 0;
  const Font::Impl& f = font->impl();
  const float scale = scaleFor(f, size);
  float pen = 0;
  for (const char32_t cp : scalarValues(text)) pen += advance(f, stbtt_FindGlyphIndex(&f.info, static_cast<int>(cp)), scale);
  return pen;
}

}  // namespace meterly
