#pragma once
// Frames drawn by the rendering tests: written out so a person can look at them, and compared with golden
// PNG files in tests/golden with a small per-channel tolerance.
//   METERLY_FRAMES_DIR     where frames go (default: render-frames in the working folder)
//   METERLY_UPDATE_GOLDEN  when 1, the golden files are rewritten from the frames instead of compared
#include <filesystem>
#include <string>

#include "render/canvas.hpp"

namespace meterly::test {

// Straight RGBA from premultiplied BGRA bytes.
RgbaImage fromPremultipliedBgra(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& bgra);

std::filesystem::path framesDir();

// Writes <name>.png and <name>-preview.png, the frame enlarged `zoom` times (nearest neighbour) over a
// background colour, as a taskbar or tray would show it.
void writeFrame(const std::string& name, const RgbaImage& image, Rgb background, int zoom = 6);

// Empty when `image` matches tests/golden/<name>.png within `tolerance` per channel (channels of fully
// transparent pixels aside); otherwise what differs.
std::string compareWithGolden(const std::string& name, const RgbaImage& image, int tolerance = 2);

// A path of the build machine's file system as this program opens it (under Wine: through drive Z:).
std::filesystem::path hostPath(const std::string& path);

}  // namespace meterly::test
