#pragma once
// A fonts folder made from Debian's DejaVu fonts under the names the renderer looks for, so text tests never
// depend on the fonts a machine happens to have.
#include <filesystem>
#include <memory>

#include "render/fonts.hpp"
#include "support/frames.hpp"
#include "support/temp_dir.hpp"

namespace meterly::test {

class FontFolder {
 public:
  // False when the DejaVu files are not readable here; tests then skip.
  bool ready() const { return ready_; }
  const std::filesystem::path& path() const { return folder_; }
  std::unique_ptr<Font> load(FontStyle style) const { return loadFont(folder_, style); }

  FontFolder() : folder_(temp_.mkdir("fonts")) {
    const std::filesystem::path source = hostPath(METERLY_TEST_FONTS_SOURCE);
    std::error_code error;
    std::filesystem::copy_file(source / "DejaVuSans.ttf", folder_ / fontFileName(FontStyle::Regular), error);
    if (error) return;
    std::filesystem::copy_file(source / "DejaVuSans-Bold.ttf", folder_ / fontFileName(FontStyle::Semibold), error);
    ready_ = !error;
  }

 private:
  TempDir temp_;
  std::filesystem::path folder_;
  bool ready_ = false;
};

}  // namespace meterly::test
