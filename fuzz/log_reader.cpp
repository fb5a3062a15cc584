// The incremental log reader over a real file that grows in pieces (cut anywhere, lines split across
// pieces), read after every piece: what it ends with equals what a fresh reader makes of the whole file at
// once. The first byte picks the tool, the second the longest line kept, the third how the text is cut.
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include "fuzz_target.hpp"
#include "logs/ledger.hpp"

namespace {

namespace fs = std::filesystem;

// One folder for the whole run, removed at its end.
class Folder {
 public:
  Folder() {
    std::random_device random;
    path_ = fs::temp_directory_path() / ("meterly-fuzz-logs-" + std::to_string(random()) + std::to_string(random()));
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void append(const fs::path& file, std::string_view text) {
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  FUZZ_CHECK(out.good());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace meterly;
  if (size < 3) return 0;
  static const Folder folder;
  const LedgerKind kind = (data[0] & 1) == 0 ? LedgerKind::Claude : LedgerKind::Codex;
  const std::size_t maxLine = data[1] == 0 ? ProviderLedger::kDefaultMaxLineBytes : 16u + data[1] * 8u;
  std::uint32_t cut = data[2];
  const std::string_view text = fuzz::text(data + 3, size - 3);

  std::error_code ec;
  fs::remove_all(folder.path(), ec);
  const fs::path home = folder.path() / "home";
  const std::string_view sub = kind == LedgerKind::Claude ? "projects" : "sessions";
  const fs::path dir = home / sub / "p";
  fs::create_directories(dir);
  const fs::path file = dir / "s.jsonl";
  const std::vector<Source> sources = {Source{"Windows", "C:\\x", home, std::nullopt}};

  ProviderLedger growing(kind);
  growing.setMaxLineBytes(maxLine);
  std::size_t at = 0;
  while (at < text.size()) {
    cut = cut * 1103515245u + 12345u;
    const std::size_t piece = 1 + (cut >> 16) % 97;
    const std::size_t take = piece < text.size() - at ? piece : text.size() - at;
    append(file, text.substr(at, take));
    at += take;
    (void)growing.readNow(sources);
  }
  if (text.empty()) append(file, "");
  const TokenSummary incremental = growing.readNow(sources);

  ProviderLedger whole(kind);
  whole.setMaxLineBytes(maxLine);
  const TokenSummary once = whole.readNow(sources);
  FUZZ_CHECK(incremental == once);
  return 0;
}
