// Measures the ledger and the activity scan on a generated corpus, against the floor of merely reading the
// same files: a first read, a read with nothing changed and one after 1 % of the files were appended to.
// With the history database: a first run that fills it, a restart with nothing changed and a restart after
// the same appending, each a new ledger, tracker and store as a new process has them. Prints figures,
// asserts nothing.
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
#include <map>
#include <string>
#include <vector>

#include "history/store.hpp"
#include "logs/activity.hpp"
#include "logs/line_reader.hpp"
#include "logs/log_folders.hpp"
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

// Resident memory now (Linux).
double currentRssMb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * 4096 / 1e6;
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
  std::uint64_t bytes = 0, lines = 0, files = 0;
};

// The least any reader must do: read the files through a buffer of the ledger's size and count the line
// feeds. `from` gives, per file, where to start (its size at an earlier read); files not in it are read whole.
Floor readFloor(const fs::path& root, const std::map<fs::path, std::uint64_t>* from = nullptr) {
  Floor f;
  std::vector<char> buf(LineReader::kBufferBytes);
  walkFiles(
      root, 1 << 30, [](const fs::path& p) { return hasJsonlExtension(p); },
      [&](const fs::path& path, const platform::FileInfo& info) {
        std::uint64_t start = 0;
        if (from) {
          const auto it = from->find(path);
          start = it == from->end() ? 0 : it->second;
        }
        if (start >= info.size) return;
        platform::SharedFileReader file;
        if (!file.open(path) || !file.seek(start)) return;
        ++f.files;
        for (;;) {
          const long long n = file.read(buf.data(), buf.size());
          if (n <= 0) break;
          f.bytes += static_cast<std::uint64_t>(n);
          const char* p = buf.data();
          const char* end = p + n;
          while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))))) {
            ++f.lines;
            ++p;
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

struct Cost {
  double cpu = 0, wall = 0;
};

template <class F>
Cost measure(F&& f) {
  const double c0 = cpuSeconds(), w0 = wallSeconds();
  f();
  return {cpuSeconds() - c0, wallSeconds() - w0};
}

// The figures of one situation: the floor, the ledger alone, the ledger feeding the activity tracker and
// that tracker's scan after it (as the app runs them), and the activity scan alone (as for the services
// whose logs the ledger does not read).
struct Row {
  std::vector<Cost> floor, ledger, both, activity;
};

double medianOf(const std::vector<Cost>& v, bool wall) {
  std::vector<double> x;
  for (const auto& c : v) x.push_back(wall ? c.wall : c.cpu);
  return median(x);
}

void printRow(const char* title, const Row& row, bool wall) {
  const double unit = wall ? 1e3 : 1;
  const double f = medianOf(row.floor, wall) * unit, l = medianOf(row.ledger, wall) * unit,
               b = medianOf(row.both, wall) * unit, a = medianOf(row.activity, wall) * unit;
  const char* u = wall ? "ms wall" : "s CPU";
  const int digits = wall ? 1 : 3;
  std::printf("  %-28s floor %.*f %s | ledger %.*f (%.2fx) | ledger + activity %.*f (%.2fx) | activity alone %.*f (%.2fx)\n",
              title, digits, f, u, digits, l, l / f, digits, b, b / f, digits, a, a / f);
}

void measureProvider(const char* title, const char* id, LedgerKind kind, const fs::path& home, int runs) {
  const std::vector<Source> sources = {Source{"Windows", home.string(), home, std::nullopt}};
  const fs::path logs = home / std::string(logSubfolder(id));
  const Floor all = readFloor(logs);  // also warms the page cache

  // Memory as the app holds it: one ledger feeding one tracker, on a first read.
  const long rssBefore = peakRssMb();
  std::size_t events = 0;
  std::uint32_t weekMinutes = 0;
  {
    auto tracker = std::make_shared<ActivityTracker>();
    ProviderLedger ledger(kind, platform::sharedSystemClock(), nullptr, tracker);
    ledger.readNow(sources);
    events = ledger.mergedEventCount();
    weekMinutes = tracker->scanNow(id, sources)->weekMinutes;
  }
  const long rssAfter = peakRssMb();

  // 1 % of the files, the last modified (the sessions in use), get about 1 % of the corpus appended: whole
  // lines from their start, so the new text has its real shape (repeats count once).
  std::vector<std::pair<fs::path, platform::FileInfo>> files;
  walkFiles(
      logs, 1 << 30, [](const fs::path& p) { return hasJsonlExtension(p); },
      [&](const fs::path& p, const platform::FileInfo& info) { files.emplace_back(p, info); });
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    return std::pair(a.second.mtimeSeconds, a.second.mtimeNanos) > std::pair(b.second.mtimeSeconds, b.second.mtimeNanos);
  });
  files.resize(std::max<std::size_t>(1, files.size() / 100));
  std::uint64_t appendedBytes = 0;
  const auto appendToFiles = [&] {
    std::uint64_t added = 0;
    for (const auto& [path, info] : files) {
      std::string content;
      {
        std::ifstream f(path, std::ios::binary);
        content.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
      }
      const std::size_t want = static_cast<std::size_t>(all.bytes / 100 / files.size());
      const std::size_t cut = content.rfind('\n', std::min(content.size(), want));
      if (cut == std::string::npos) continue;
      std::ofstream(path, std::ios::binary | std::ios::app).write(content.data(), static_cast<std::streamsize>(cut + 1));
      added += cut + 1;
    }
    return added;
  };
  // Puts the files back as they were for the next run.
  const auto restoreFiles = [&] {
    for (const auto& [path, info] : files) {
      fs::resize_file(path, info.size);
      using namespace std::chrono;
      const sys_time<nanoseconds> modified{seconds(info.mtimeSeconds) + nanoseconds(info.mtimeNanos)};
      fs::last_write_time(path, time_point_cast<fs::file_time_type::duration>(file_clock::from_sys(modified)));
    }
  };

  Row first, unchanged, appended;
  for (int run = 0; run < runs; ++run) {
    auto tracker = std::make_shared<ActivityTracker>();
    ProviderLedger alone(kind);
    ProviderLedger feeding(kind, platform::sharedSystemClock(), nullptr, tracker);
    ActivityTracker scanAlone;
    const auto all3 = [&](Row& row) {
      row.ledger.push_back(measure([&] { alone.readNow(sources); }));
      row.both.push_back(measure([&] {
        feeding.readNow(sources);
        tracker->scanNow(id, sources);
      }));
      row.activity.push_back(measure([&] { scanAlone.scanNow(id, sources); }));
    };
    first.floor.push_back(measure([&] { readFloor(logs); }));
    all3(first);
    std::map<fs::path, std::uint64_t> sizes;
    for (const auto& [p, info] : files) sizes[p] = info.size;
    // With nothing changed, the floor is finding that out: the walk and each file's size and time.
    unchanged.floor.push_back(measure([&] {
      walkFiles(
          logs, 1 << 30, [](const fs::path& p) { return hasJsonlExtension(p); },
          [&](const fs::path&, const platform::FileInfo&) {});
    }));
    all3(unchanged);

    appendedBytes = appendToFiles();
    // The walk of every file and the read of what was appended.
    std::map<fs::path, std::uint64_t> from;
    walkFiles(
        logs, 1 << 30, [](const fs::path& p) { return hasJsonlExtension(p); },
        [&](const fs::path& p, const platform::FileInfo& info) {
          const auto it = sizes.find(p);
          from[p] = it == sizes.end() ? info.size : it->second;
        });
    appended.floor.push_back(measure([&] { readFloor(logs, &from); }));
    all3(appended);
    restoreFiles();
  }

  // The history: each run starts from an empty database in a folder of its own.
  std::vector<Cost> historyFirst, historyUnchanged, historyAppended;
  std::vector<double> residentGrowth;
  double residentAfter = 0;
  for (int run = 0; run < runs; ++run) {
    const fs::path db = fs::temp_directory_path() / ("meterly-bench-history-" + std::to_string(run)) / "history.db";
    std::error_code ec;
    fs::remove_all(db.parent_path(), ec);
    const auto asNewProcess = [&] {
      auto store = std::make_shared<history::Store>(db);
      auto tracker = std::make_shared<ActivityTracker>();
      tracker->setStore(store);
      ProviderLedger ledger(kind, platform::sharedSystemClock(), nullptr, tracker);
      ledger.setStore(store);
      ledger.readNow(sources);
      tracker->scanNow(id, sources);
      residentAfter = currentRssMb();
    };
    const double residentBefore = currentRssMb();
    historyFirst.push_back(measure(asNewProcess));
    residentGrowth.push_back(residentAfter - residentBefore);
    historyUnchanged.push_back(measure(asNewProcess));
    appendToFiles();
    historyAppended.push_back(measure(asNewProcess));
    restoreFiles();
    fs::remove_all(db.parent_path(), ec);
  }

  std::printf("%s: %llu files, %.0f MB, %llu lines; %zu events kept, %u activity minutes this week\n", title,
              static_cast<unsigned long long>(all.files), static_cast<double>(all.bytes) / 1e6,
              static_cast<unsigned long long>(all.lines), events, weekMinutes);
  printRow("first read:", first, false);
  printRow("", first, true);
  printRow("read with nothing changed:", unchanged, true);
  char title2[96];
  std::snprintf(title2, sizeof title2, "%zu files + %.1f MB appended:", files.size(),
                static_cast<double>(appendedBytes) / 1e6);
  printRow(title2, appended, false);
  printRow("", appended, true);
  std::printf("  peak RSS of one ledger feeding one tracker, first read: %ld MB (before: %ld MB)\n", rssAfter,
              rssBefore);
  const double hf = medianOf(historyFirst, false), hu = medianOf(historyUnchanged, false),
               ha = medianOf(historyAppended, false);
  std::printf("  with the history, ledger + activity, each as a new process: first run %.3f s CPU | unchanged "
              "restart %.3f (%.1f %% of the first) | restart after the appending %.3f (%.1f %%)\n",
              hf, hu, 100 * hu / hf, ha, 100 * ha / hf);
  std::printf("  resident memory the ledger and tracker hold after the history's first run: %+.1f MB\n",
              median(residentGrowth));
  std::printf("  %-28s first run %.1f | unchanged restart %.1f | after appending %.1f ms wall\n", "",
              medianOf(historyFirst, true) * 1e3, medianOf(historyUnchanged, true) * 1e3,
              medianOf(historyAppended, true) * 1e3);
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
  measureProvider("Claude", "claude", LedgerKind::Claude, dir / ".claude", runs);
  measureProvider("Codex", "codex", LedgerKind::Codex, dir / ".codex", runs);
  std::printf("peak RSS at the end: %ld MB\n", peakRssMb());
  return 0;
}
