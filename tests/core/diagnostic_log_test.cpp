// The diagnostic log over real files: two files of bounded size, one line per entry whatever it holds, the
// folder made on first use, and nothing written (nor any wait) where the path is not a plain file.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/diagnostic_log.hpp"
#include "platform/files.hpp"
#include "support/fake_system.hpp"
#include "support/log_files.hpp"
#include "support/temp_dir.hpp"

namespace meterly {
namespace {

namespace fs = std::filesystem;

// Opened in binary, so a carriage return left in an entry stays visible to the tests. A missing
// file gives an empty list, and text after the last newline counts as a line of its own.
std::vector<std::string> linesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The clock stands still, so each entry carries the same time and the tests can compare whole
// lines with literal text.
std::shared_ptr<platform::FakeClock> fixedClock() {
  auto clock = std::make_shared<platform::FakeClock>();
  clock->utc = UtcTime(std::chrono::seconds(1781524800));  // 2026-06-15T12:00:00Z
  return clock;
}

TEST(DiagnosticLog, EachEntryIsOneTimedLineAndTheFolderIsMade) {
  test::TempDir tmp;
  const fs::path file = tmp.path() / "state" / "meterly" / "meterly.log";
  platform::DiagnosticLog log(file, fixedClock());
  log.write("início: Meterly 1.2.3");
  // A message from outside (a tool's answer) cannot start a line of its own, nor carry terminal escapes.
  log.write("atualização antigravity: error · saiu\n2026-06-15T12:00:00Z falso\r\x1b[2J\x7f fim");
  log.write(std::string(5000, 'x'));
  const auto lines = linesOf(file);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "2026-06-15T12:00:00Z início: Meterly 1.2.3");
  // Each control byte becomes one space: the newline after "saiu" gives one, the pair \r and \x1b
  // gives the two before "[2J", and \x7f plus the space already there gives the two before "fim".
  // The multi-byte letters pass through unchanged.
  EXPECT_EQ(lines[1], "2026-06-15T12:00:00Z atualização antigravity: error · saiu 2026-06-15T12:00:00Z falso  [2J  fim");
  // The allowance of 32 covers what stands before the message: 20 characters of time and one
  // space.
  EXPECT_LE(lines[2].size(), platform::DiagnosticLog::kMaxEntry + 32) << "an entry is cut to its bound";
}

// A three-digit entry takes 33 bytes with its time and newline, so 400 entries come to about
// 13,000 bytes. That is over three times the 4096 of one file, so the older file has to be
// replaced along the way.
TEST(DiagnosticLog, TwoFilesOfBoundedSizeTheOlderReplaced) {
  test::TempDir tmp;
  const fs::path file = tmp.path() / "meterly.log";
  constexpr std::uint64_t kMax = 4096;
  platform::DiagnosticLog log(file, fixedClock(), kMax);
  EXPECT_EQ(log.olderFile(), tmp.path() / "meterly.old.log");
  // Entries numbered in order: whatever was kept is the newest ones, in order, with none lost between the
  // two files but those of the older file replaced.
  for (int i = 0; i < 400; ++i) log.write("entrada " + std::to_string(i));
  ASSERT_TRUE(fs::exists(log.olderFile()));
  EXPECT_LE(fs::file_size(file), kMax);
  EXPECT_LE(fs::file_size(log.olderFile()), kMax);
  std::vector<std::string> kept = linesOf(log.olderFile());
  const auto newer = linesOf(file);
  kept.insert(kept.end(), newer.begin(), newer.end());
  ASSERT_FALSE(kept.empty());
  // The entry's number is its last word, so the text after the last space is enough.
  const auto number = [](const std::string& line) { return std::stoi(line.substr(line.rfind(' ') + 1)); };
  EXPECT_EQ(number(kept.back()), 399);
  // The older file's lines come first in the list, so this also checks the seam between the files:
  // a line lost at the switch would show as a jump in the numbers.
  for (std::size_t i = 1; i < kept.size(); ++i) EXPECT_EQ(number(kept[i]), number(kept[i - 1]) + 1) << kept[i];
  // About 124 lines of 33 bytes fit in 4096, so a full older file passes 60 by itself even when
  // the newer one has just begun.
  EXPECT_GT(kept.size(), 60u) << "the two files together hold about twice one file's worth";
}

TEST(DiagnosticLog, ConcurrentWritersLoseNoLineAndSplitNone) {
  test::TempDir tmp;
  const fs::path file = tmp.path() / "meterly.log";
  platform::DiagnosticLog log(file, fixedClock());
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    // The writer's number is captured by value, since the loop changes t while the threads run.
    // The shared log outlives them because they are joined below.
    writers.emplace_back([&log, t] {
      for (int i = 0; i < 200; ++i) log.write("escritor " + std::to_string(t) + " linha " + std::to_string(i));
    });
  }
  for (auto& w : writers) w.join();
  const auto lines = linesOf(file);
  // Only the current file is read, so the default bound has to hold all 800 lines, about 33 KB.
  EXPECT_EQ(lines.size(), 800u);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix.
  for (const auto& line : lines) EXPECT_EQ(line.rfind("2026-06-15T12:00:00Z escritor ", 0), 0u) << line;
}

#ifndef _WIN32
TEST(DiagnosticLog, NothingIsWrittenWhereThePathIsNoPlainFile) {
  test::TempDir tmp;
  const fs::path target = tmp.path() / "elsewhere.txt";
  test::appendText(target, "a file of the user's\n");
  struct Case {
    const char* name;
    std::function<bool(const fs::path&)> make;
  };
  const Case cases[] = {
      {"a FIFO nobody reads (the write must not wait for one)",
       [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; }},
      {"a link to another file", [&](const fs::path& p) { return ::symlink(target.c_str(), p.c_str()) == 0; }},
      {"a folder", [](const fs::path& p) { return fs::create_directory(p); }},
  };
  for (const auto& c : cases) {
    // The entry's index in the array makes each name different. It works because c is a reference
    // into cases, not a copy.
    const fs::path file = tmp.path() / (std::string("log-") + std::to_string(&c - cases) + ".log");
    ASSERT_TRUE(c.make(file)) << c.name;
    platform::DiagnosticLog log(file, fixedClock());
    log.write("bandeja: ícone adicionado");
    // A true result stands for an error here. The direct call shows the refusal, which the log's
    // own write does not report.
    EXPECT_TRUE(platform::appendToFile(file, "x")) << c.name << ": refused";
  }
  EXPECT_EQ(linesOf(target), std::vector<std::string>{"a file of the user's"}) << "the link's target is untouched";
}

TEST(DiagnosticLog, TheFileIsTheUsersAlone) {
  test::TempDir tmp;
  const fs::path file = tmp.path() / "meterly.log";
  platform::DiagnosticLog(file, fixedClock()).write("início");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}
#endif

// Without a state folder there is no log path at all, and the caller has to cope with an empty
// result.
TEST(DiagnosticLog, LivesInTheMachinesStateFolder) {
  platform::FakeSystem system;
  EXPECT_FALSE(platform::diagnosticLogFile(system));
  system.localState = fs::path("state-root");
#ifdef _WIN32
  EXPECT_EQ(platform::diagnosticLogFile(system), fs::path("state-root") / "Meterly" / "meterly.log");
#else
  EXPECT_EQ(platform::diagnosticLogFile(system), fs::path("state-root") / "meterly" / "meterly.log");
#endif
}

}  // namespace
}  // namespace meterly
