// Measures the ledger and the activity scan on a generated corpus, against the floor of merely reading the
// same files: prints figures, asserts nothing.
//
//   ledger_bench [--dir D] [--claude-mb N] [--files N] [--codex-mb N] [--runs N]
//
// The corpus is generated once into D (default /tmp/meterly-bench) and reused while its size settings match.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "logs/activity.hpp"
#include "util/substring.hpp"
#include "logs/walk.hpp"
#include "log_generator.hpp"
#include "platform/files.hpp"
#include "logs/ledger.hpp"

namespace {

namespace fs = std::filesystem;
using namespace meterly;

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

long peakRssMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Floor {
  std::uint64_t bytes = 0, lines = 0, usageLines = 0, files = 0;
};

// The least any reader must do: read every file through a 256 KiB buffer, count the line feeds and the lines
// that contain the quoted word usage.
Floor readFloor(const fs::path& root) {
  Floor f;
  std::vector<char> buf(256 * 1024);
  std::string carry;
  walkFiles(
      root, 1 << 30, [](const fs::path& p) { return hasJsonlExtension(p); },
      [&](const fs::path& path, const platform::FileInfo&) {
        platform::SharedFileReader file;
        if (!file.open(path)) return;
        ++f.files;
        carry.clear();
        for (;;) {
          const long long n = file.read(buf.data(), buf.size());
          if (n <= 0) break;
          f.bytes += static_cast<std::uint64_t>(n);
          const char* p = buf.data();
          const char* end = p + n;
          while (p < end) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            if (!nl) {
              carry.append(p, end);
              break;
            }
            ++f.lines;
            std::string_view line(p, static_cast<std::size_t>(nl - p));
            if (!carry.empty()) {
              carry.append(p, nl);
              line = carry;
            }
            if (containsSubstring(line, "\"usage\"", 1, 4)) ++f.usageLines;
            carry.clear();
            p = nl + 1;
          }
        }
      });
  return f;
}

std::string arg(int argc, char** argv, const char* name, const char* fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  }
  return fallback;
}

void measureLedger(const char* title, LedgerKind kind, const fs::path& home, int runs) {
  const std::vector<Source> sources = {Source{"Windows", home.string(), home, std::nullopt}};
  const fs::path logs = home / (kind == LedgerKind::Claude ? "projects" : "sessions");
  readFloor(logs);  // warm the page cache
  std::vector<double> floorCpu, firstCpu;
  Floor floor;
  std::size_t events = 0;
  for (int i = 0; i < runs; ++i) {
    double c0 = cpuSeconds();
    floor = readFloor(logs);
    floorCpu.push_back(cpuSeconds() - c0);
    ProviderLedger ledger(kind);
    c0 = cpuSeconds();
    ledger.readNow(sources);
    firstCpu.push_back(cpuSeconds() - c0);
    events = ledger.mergedEventCount();
  }
  ProviderLedger ledger(kind);
  ledger.readNow(sources);
  std::vector<double> again;
  for (int i = 0; i < std::max(runs, 5); ++i) {
    const double w0 = wallSeconds();
    ledger.readNow(sources);
    again.push_back(wallSeconds() - w0);
  }
  // Append about 1 MB of new lines to the largest file, then read.
  fs::path largest;
  std::uintmax_t largestSize = 0;
  walkFiles(
      logs, 1 << 30, [](const fs::path& p) { return hasJsonlExtension(p); },
      [&](const fs::path& p, const platform::FileInfo& info) {
        if (info.size > largestSize) {
          largestSize = info.size;
          largest = p;
        }
      });
  std::string tail;
  {
    std::ifstream f(largest, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Whole lines from the file's start, so the appended text has its real shape (repeats count once).
    const std::size_t cut = content.rfind('\n', std::min<std::size_t>(content.size(), 1'000'000));
    tail = content.substr(0, cut + 1);
  }
  {
    std::ofstream f(largest, std::ios::binary | std::ios::app);
    f.write(tail.data(), static_cast<std::streamsize>(tail.size()));
  }
  const double w0 = wallSeconds();
  ledger.readNow(sources);
  const double appendWall = wallSeconds() - w0;
  // Put the file back as it was for the next run.
  fs::resize_file(largest, largestSize);

  const double f = median(floorCpu), r = median(firstCpu);
  std::printf("%s: %llu files, %.0f MB, %llu lines, %llu with \"usage\"\n", title,
              static_cast<unsigned long long>(floor.files), static_cast<double>(floor.bytes) / 1e6,
              static_cast<unsigned long long>(floor.lines), static_cast<unsigned long long>(floor.usageLines));
  std::printf("  floor (read + count lines): %.3f s CPU (%.0f MB/s)\n", f, static_cast<double>(floor.bytes) / 1e6 / f);
  std::printf("  first read:                 %.3f s CPU (%.0f MB/s), %.2fx the floor\n", r,
              static_cast<double>(floor.bytes) / 1e6 / r, r / f);
  std::printf("  read with nothing changed:  %.1f ms\n", median(again) * 1e3);
  std::printf("  read after appending %.2f MB to one file: %.1f ms\n", static_cast<double>(tail.size()) / 1e6,
              appendWall * 1e3);
  std::printf("  events kept: %zu\n", events);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = arg(argc, argv, "--dir", "/tmp/meterly-bench");
  bench::CorpusSize size;
  size.claudeBytes = std::stoull(arg(argc, argv, "--claude-mb", "1000")) * 1'000'000;
  size.claudeFiles = std::stoi(arg(argc, argv, "--files", "2000"));
  size.codexBytes = std::stoull(arg(argc, argv, "--codex-mb", "200")) * 1'000'000;
  const int runs = std::stoi(arg(argc, argv, "--runs", "3"));

  const std::string stamp = std::to_string(size.claudeBytes) + " " + std::to_string(size.claudeFiles) + " " +
                            std::to_string(size.codexBytes) + " v2";
  const fs::path stampFile = dir / "corpus.txt";
  std::string existing;
  if (std::ifstream f(stampFile); f) std::getline(f, existing);
  // Files are dated relative to now; a corpus older than a few days falls out of the windows.
  std::error_code ec;
  const bool fresh = existing == stamp && fs::exists(stampFile, ec) &&
                     fs::last_write_time(stampFile) > fs::file_time_type::clock::now() - std::chrono::hours(72);
  if (!fresh) {
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    bench::generateCorpus(dir, size, now);
    std::ofstream(stampFile) << stamp << '\n';
  }
  const long baseRss = peakRssMb();
  measureLedger("Claude", LedgerKind::Claude, dir / ".claude", runs);
  std::printf("  peak RSS: %ld MB (before reading: %ld MB)\n", peakRssMb(), baseRss);
  measureLedger("Codex", LedgerKind::Codex, dir / ".codex", runs);

  for (const auto& [id, home] : {std::pair{"claude", dir / ".claude"}, std::pair{"codex", dir / ".codex"}}) {
    ActivityTracker tracker;
    const std::vector<Source> sources = {Source{"Windows", home.string(), home, std::nullopt}};
    double c0 = cpuSeconds(), w0 = wallSeconds();
    const auto first = tracker.scanNow(id, sources);
    const double firstCpu = cpuSeconds() - c0, firstWall = wallSeconds() - w0;
    w0 = wallSeconds();
    tracker.scanNow(id, sources);
    const double again = wallSeconds() - w0;
    std::printf("activity %s: first scan %.3f s CPU (%.3f s wall), unchanged rescan %.1f ms, week %u min\n", id,
                firstCpu, firstWall, again * 1e3, first ? first->weekMinutes : 0);
  }
  std::printf("peak RSS at the end: %ld MB\n", peakRssMb());
  return 0;
}
