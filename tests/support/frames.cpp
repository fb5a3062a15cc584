/*
 * Turns rendered pixels into PNG files to look at and checks them against stored reference frames.
 * Everything here works on RGBA with straight alpha, so premultiplied BGRA has to go through
 * `fromPremultipliedBgra` first. `writeFrame` and the update mode of `compareWithGolden` share
 * `writePng`; a comparison answers with an empty string for a match and otherwise with the reason.
 */
#include "support/frames.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace meterly::test {
namespace {

void appendBytes(void* context, void* data, int size) {
  auto* out = static_cast<std::string*>(context);
  // The encoder may deliver the file in several pieces, so each is added to the end.
  out->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

void writePng(const std::filesystem::path& file, const RgbaImage& image) {
  std::string png;
  stbi_write_png_to_func(appendBytes, &png, static_cast<int>(image.width), static_cast<int>(image.height), 4,
                         image.rgba.data(), static_cast<int>(image.width * 4));
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << png;
}

bool envIs(const char* name, std::string_view value) {
  const char* v = std::getenv(name);
  return v && value == v;
}

}  // namespace

std::filesystem::path hostPath(const std::string& path) {
#ifdef _WIN32
  // Wine maps the Unix root to drive Z:, so a Windows build can reach the host's absolute paths;
  // "/usr/share" becomes "Z:/usr/share".
  if (!path.empty() && path.front() == '/') return std::filesystem::path("Z:" + path);
#endif
  return std::filesystem::path(path);
}

RgbaImage fromPremultipliedBgra(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& bgra) {
  RgbaImage out{width, height, std::vector<std::uint8_t>(bgra.size())};
  for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) {
    const int a = bgra[i + 3];
    const auto unpremultiply = [&](std::uint8_t v) {
      // Adding half the alpha rounds to nearest: 64 at alpha 128 gives (16320 + 64) / 128 = 128.
      // Alpha 0 would divide by zero, and the cap holds a colour larger than its alpha to 255.
      return a == 0 ? std::uint8_t{0} : static_cast<std::uint8_t>(std::min(255, (v * 255 + a / 2) / a));
    };
    out.rgba[i] = unpremultiply(bgra[i + 2]);
    out.rgba[i + 1] = unpremultiply(bgra[i + 1]);
    out.rgba[i + 2] = unpremultiply(bgra[i]);
    out.rgba[i + 3] = static_cast<std::uint8_t>(a);
  }
  return out;
}

std::filesystem::path framesDir() {
  if (const char* dir = std::getenv("METERLY_FRAMES_DIR"); dir && *dir) return std::filesystem::path(dir);
  return std::filesystem::current_path() / "render-frames";
}

void writeFrame(const std::string& name, const RgbaImage& image, Rgb background, int zoom) {
  writePng(framesDir() / (name + ".png"), image);
  const auto z = static_cast<std::uint32_t>(zoom);
  RgbaImage big{image.width * z, image.height * z, {}};
  big.rgba.resize(std::size_t{big.width} * big.height * 4);
  // The lowest byte is red, matching the RGBA order of the pixels.
  const int bg[3] = {static_cast<int>(background & 0xFF), static_cast<int>((background >> 8) & 0xFF),
                     static_cast<int>((background >> 16) & 0xFF)};
  for (std::uint32_t y = 0; y < big.height; ++y) {
    for (std::uint32_t x = 0; x < big.width; ++x) {
      // Dividing by the zoom repeats each source pixel: at zoom 3, columns 0 to 2 all read source
      // column 0.
      const std::uint8_t* s = &image.rgba[(std::size_t{y / z} * image.width + x / z) * 4];
      std::uint8_t* d = &big.rgba[(std::size_t{y} * big.width + x) * 4];
      for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint8_t>((s[c] * s[3] + bg[c] * (255 - s[3]) + 127) / 255);
      d[3] = 255;
    }
  }
  writePng(framesDir() / (name + "-preview.png"), big);
}

std::string compareWithGolden(const std::string& name, const RgbaImage& image, int tolerance) {
  const std::filesystem::path file = hostPath(METERLY_GOLDEN_DIR) / (name + ".png");
  // Returns the answer for a match without comparing, so a run with this set checks nothing.
  if (envIs("METERLY_UPDATE_GOLDEN", "1")) {
    writePng(file, image);
    return {};
  }
  std::ifstream in(file, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto golden = decodePng(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  if (!golden) return "no golden frame " + file.string() + " (METERLY_UPDATE_GOLDEN=1 writes it)";
  std::ostringstream why;
  if (golden->width != image.width || golden->height != image.height) {
    why << "size " << image.width << "x" << image.height << ", golden " << golden->width << "x" << golden->height;
    return why.str();
  }
  std::size_t differing = 0;
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    const bool clear = image.rgba[i + 3] == 0 && golden->rgba[i + 3] == 0;
    // Two fully transparent pixels look the same whatever their colour bytes hold, so only alpha
    // is compared for them.
    for (std::size_t c = clear ? 3 : 0; c < 4; ++c) {
      const int diff = std::abs(int{image.rgba[i + c]} - int{golden->rgba[i + c]});
      if (diff > tolerance) {
        if (differing++ == 0) {
          const std::size_t p = i / 4;
          why << "first at (" << p % image.width << ", " << p / image.width << ") channel " << c << ": "
              << int{image.rgba[i + c]} << " vs golden " << int{golden->rgba[i + c]} << "; ";
        }
        // One channel is enough: a pixel counts once however many of its channels differ.
        break;
      }
    }
  }
  if (differing == 0) return {};
  why << differing << " pixels differ from " << file.string();
  return why.str();
}

}  // namespace meterly::test
