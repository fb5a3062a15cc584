// The settings file and the two settings the operating system carries out, with real files in a temp folder
// and the registry in memory (and, in the Windows build, the real registry under a test key).
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#endif

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/files.hpp"
#include "util/text.hpp"
#include "support/fake_system.hpp"
#include "settings/os_integration.hpp"
#include "settings/settings.hpp"
#include "support/rerooted_registry.hpp"
#include "support/temp_dir.hpp"

namespace meterly {
namespace {

namespace fs = std::filesystem;
using platform::RegValue;

// Binary mode keeps line ends as they are on disk, so the tests can compare whole files byte for
// byte. A file that cannot be opened reads as "", the same as an empty one.
std::string readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// A FakeSystem whose registry is either in memory or the real one re-rooted under a test key.
class SettingsFixture : public testing::TestWithParam<bool> {
 protected:
  // Runs before each test body. Only the Roaming folder is made: "Meterly" below it has to come
  // from a save or from the test itself, and the executable is just a path that is never created
  // here. With a true parameter the registry calls go to the host's registry below a key with a
  // random suffix, so two runs do not meet in the same key.
  void SetUp() override {
    sys_.roamingAppData = tmp_.mkdir("Roaming");
    sys_.executable = fs::path(tmp_.path() / "Programs" / "Meterly" / "Meterly.exe");
    if (GetParam()) {
      real_ = std::make_unique<test::RerootedRegistry>(
          platform::hostSystem().registry(), "Software\\MeterlyTests\\s" + std::to_string(std::random_device{}()));
    }
  }
  // The cast gives both branches of the conditional one type, the common base class. A null real_
  // means that the test runs on the in-memory registry.
  platform::Registry& registry() { return real_ ? static_cast<platform::Registry&>(*real_) : sys_.memoryRegistry; }

  // Registry-backed integration over the chosen registry.
  class Integration final : public OsIntegration {
   public:
    // view_ has to be declared before impl_: members are built in the order of their declaration,
    // and impl_ is constructed from view_.
    Integration(platform::FakeSystem& sys, platform::Registry& reg) : view_(sys, reg), impl_(view_) {}
    bool startsWithSystem() override { return impl_.startsWithSystem(); }
    std::optional<std::string> setStartWithSystem(bool on) override { return impl_.setStartWithSystem(on); }
    PromoteResult promoteTrayIcon(bool p) override { return impl_.promoteTrayIcon(p); }

   private:
    // The fake system's folders with the chosen registry.
    class View final : public platform::System {
     public:
      // Keeps references and forwards every question at the time of the call. A test can therefore
      // reset sys_.executable or sys_.roamingAppData after building the Integration, and the code
      // under test meets the change. Only registry() answers with something other than the fake's
      // own.
      View(platform::FakeSystem& sys, platform::Registry& reg) : sys_(sys), reg_(reg) {}
      std::optional<std::string> env(std::string_view n) const override { return sys_.env(n); }
      std::optional<fs::path> profileDir() const override { return sys_.profileDir(); }
      std::optional<fs::path> roamingAppDataDir() const override { return sys_.roamingAppDataDir(); }
      std::optional<fs::path> localStateDir() const override { return sys_.localStateDir(); }
      std::optional<fs::path> executablePath() const override { return sys_.executablePath(); }
      platform::Registry& registry() override { return reg_; }
      fs::path wslRoot(std::string_view d) const override { return sys_.wslRoot(d); }

     private:
      platform::FakeSystem& sys_;
      platform::Registry& reg_;
    };
    View view_;
    RegistryIntegration impl_;
  };

  // Dereferences the optional folder, so it must not be called once a test has reset
  // roamingAppData. Tests that reset it do so after their last use of this path.
  fs::path settingsFile() const { return *sys_.roamingAppData / "Meterly" / "settings.json"; }

  test::TempDir tmp_;
  platform::FakeSystem sys_;
  // Stays null unless the test parameter is true.
  std::unique_ptr<test::RerootedRegistry> real_;
};

// Adds nothing to the fixture; the separate type gives these tests a suite name of their own,
// which the instantiation at the end of the file needs.
class SettingsFile : public SettingsFixture {};

// One bad member discards the whole file, not just itself: {"widget": false, "rotateSecs": "8"}
// gives back widget = true, the default, although the widget member alone is valid. A null member
// and an unknown member are no faults and leave the rest in force.
TEST_P(SettingsFile, LoadIsForgivingButAllOrNothing) {
  Integration integration(sys_, registry());
  SettingsStore store(sys_, integration);
  const Settings defaults;

  struct Case {
    const char* name;
    std::string text;
    // Each case states just its differences from the defaults, so a case whose members equal the
    // defaults has nothing to list for them.
    std::function<void(Settings&)> expect;  // changes from the defaults; empty: the defaults
  };
  // The inner lambda captures f by value because it is stored in the table and runs long after
  // this call has returned.
  const auto favourites = [](std::vector<std::string> f) { return [f](Settings& s) { s.favourites = f; }; };
  // Besides objects, the table covers the positional array form, where the index decides the
  // member and null keeps the default. A shorter array is accepted and leaves the remaining
  // members alone; one with too many elements is refused as a whole, even when they are all null.
  const std::vector<Case> cases = {
      {"empty file", "", {}},
      {"null", "null", {}},
      {"a number", "8", {}},
      {"empty array", "[]", {}},
      {"array then text", "[] x", {}},
      {"object then object", "{\"alert\":false} {}", {}},
      {"blanks around", " \t\r\n{\"alert\":false} \r\n\t", [](Settings& s) { s.alert = false; }},
      {"null member and a count", "{\"widget\": null, \"rotateSecs\": 15}", [](Settings& s) { s.rotateSecs = 15; }},
      {"count as text", "{\"widget\": false, \"rotateSecs\": \"8\"}", {}},
      {"count with fraction", "{\"rotateSecs\": 15.0}", {}},
      {"negative count", "{\"rotateSecs\": -1}", {}},
      {"count too big", "{\"rotateSecs\": 4294967296}", {}},
      {"largest count", "{\"rotateSecs\": 4294967295}", [](Settings& s) { s.rotateSecs = 4294967295u; }},
      {"duplicate member", "{\"widget\": false, \"widget\": false}", {}},
      {"unknown members skipped", "{\"x\": {\"y\": [1, null]}, \"alert\": false, \"X\": 1}",
       [](Settings& s) { s.alert = false; }},
      {"wrong element type", "{\"enabled\": [\"claude\", 1]}", {}},
      {"null source", "{\"sources\": {\"claude\": null}}", {}},
      {"theme not text", "{\"theme\": 5}", {}},
      {"not UTF-8", "{\"theme\": \"d\xFFrk\"}", {}},
      {"byte order mark", "\xEF\xBB\xBF{\"alert\": false}", {}},
      {"legacy pinned only", "{\"pinned\": \"codex\"}", favourites({"codex"})},
      {"legacy pinned with favourites", "{\"pinned\": \"codex\", \"favorites\": [\"claude\"]}", favourites({"claude"})},
      {"legacy pinned null", "{\"pinned\": null}", {}},
      {"autostart without a Run value", "{\"autostart\": true}", {}},
      {"array form", "[[\"claude\"], {\"claude\": \"/p\"}, [\"codex\"], false, null, 3]",
       [](Settings& s) {
         // Positions 0 to 3 are enabled, sources, favourites and widget; the null at 4 keeps its
         // default, and the 3 at position 5 is rotateSecs.
         s.enabled = {"claude"};
         s.sources = {{"claude", "/p"}};
         s.favourites = {"codex"};
         s.widget = false;
         s.rotateSecs = 3;
       }},
      {"array with pinned", "[null, null, null, null, null, null, null, null, null, \"dark\", \"kimi\"]",
       [](Settings& s) {
         // Nine nulls put "dark" at position 9, the theme, and "kimi" at position 10, the legacy
         // pinned member, which turns into the one favourite just as it does in the object form.
         s.theme = "dark";
         s.favourites = {"kimi"};
       }},
      {"array with notify after pinned",
       "[null, null, null, null, null, null, null, null, null, null, \"kimi\", false]",
       [](Settings& s) {
         // Ten nulls put "kimi" at position 10, so false lands at 11. notify comes after the
         // legacy member, which leaves the meaning of arrays without it unchanged.
         s.favourites = {"kimi"};
         s.notify = false;
       }},
      {"array too long", "[null, null, null, null, null, null, null, null, null, null, null, null, null]", {}},
      {"file from before notifications",
       "{\"enabled\": [\"grok\"], \"favorites\": [], \"widget\": true, \"widgetMotion\": true, "
       "\"rotateSecs\": 8, \"trayPinned\": true, \"alert\": false, \"autostart\": false, \"theme\": \"system\"}",
       [](Settings& s) {
         // The file has no notify member, and the expectation leaves notify alone: an absent
         // member takes its default instead of making the file invalid. The other members in the
         // text equal the defaults.
         s.enabled = {"grok"};
         s.alert = false;
       }},
      {"notify off kept", "{\"notify\": false}", [](Settings& s) { s.notify = false; }},
      {"notify null", "{\"notify\": null}", {}},
      {"notify not a boolean", "{\"alert\": false, \"notify\": \"false\"}", {}},
      {"notify as a number", "{\"notify\": 0}", {}},
      {"source named twice keeps the last", "{\"sources\": {\"a\": \"1\", \"a\": \"2\"}}",
       [](Settings& s) { s.sources = {{"a", "2"}}; }},
  };
  for (const auto& c : cases) {
    // write() takes a path below the temp folder, hence the relative form. Each case overwrites
    // the file of the one before, and the same store loads them all, so a value carried over from
    // an earlier case would show up as a mismatch.
    tmp_.write(fs::relative(settingsFile(), tmp_.path()), c.text);
    Settings expected = defaults;
    if (c.expect) c.expect(expected);
    EXPECT_EQ(store.loadSettings(), expected) << c.name;
  }
  // The file has to be removed before roamingAppData is reset, as settingsFile() needs the folder.
  fs::remove(settingsFile());
  EXPECT_EQ(store.loadSettings(), defaults) << "missing file";
  sys_.roamingAppData.reset();
  EXPECT_EQ(store.loadSettings(), defaults) << "no folder";
}

// Compares the saved text as a whole, so indentation, member order, escaping and the missing line
// end after the last brace are all fixed by this test. A change to any of them has to be made here
// too.
TEST_P(SettingsFile, SavesTheExactPrettyFormAndReadsItBack) {
  Integration integration(sys_, registry());
  SettingsStore store(sys_, integration);
  Settings s;
  s.enabled = {"codex", "claude"};
  // Given out of order on purpose of the check: the file lists the keys by their bytes, so "Zed"
  // (Z is 0x5A) comes before "claude" and "kimi", and "ñ" (first byte 0xC3) comes last. A
  // locale-aware or case-blind order would fail.
  s.sources = {{"kimi", "/k"}, {"Zed", "z"}, {"claude", "\\\\wsl$\\Ubuntu\\root\\.claude"}, {"\xC3\xB1", "n"}};
  s.widget = false;
  s.rotateSecs = 12;
  s.theme = "dark";
  s.pinned = "grok";  // never written
  s.notify = false;
  ASSERT_EQ(store.saveSettings(s), std::nullopt);
  const std::string expected = R"({
  "enabled": [
    "codex",
    "claude"
  ],
  "sources": {
    "Zed": "z",
    "claude": "\\\\wsl$\\Ubuntu\\root\\.claude",
    "kimi": "/k",
    "ñ": "n"
  },
  "favorites": [],
  "widget": false,
  "widgetMotion": true,
  "rotateSecs": 12,
  "trayPinned": true,
  "alert": true,
  "autostart": false,
  "theme": "dark",
  "notify": false
})";
  EXPECT_EQ(readFile(settingsFile()), expected);

  // pinned was set but not written, so it has to be cleared before the loaded record can equal
  // this one.
  s.pinned.reset();
  EXPECT_EQ(store.loadSettings(), s);

  // The legacy member disappears at the next save.
  tmp_.write(fs::relative(settingsFile(), tmp_.path()), "{\"pinned\": \"codex\"}");
  // Loading turns the legacy pinned member into a favourite, and saving writes favourites without
  // pinned. The two finds below check both halves: the old name is gone and its value has moved.
  const Settings loaded = store.loadSettings();
  ASSERT_EQ(store.saveSettings(loaded), std::nullopt);
  EXPECT_EQ(readFile(settingsFile()).find("pinned"), std::string::npos);
  EXPECT_NE(readFile(settingsFile()).find("\"favorites\": [\n    \"codex\"\n  ]"), std::string::npos);
}

// Throwing from the hook stands for the process dying at that point: control leaves saveSettings
// before the replace, and what it had written so far stays in the folder.
TEST_P(SettingsFile, AnInterruptedSaveLeavesThePreviousFileWhole) {
  Integration integration(sys_, registry());
  SettingsStore store(sys_, integration);
  Settings first;
  first.favourites = {"claude"};
  ASSERT_EQ(store.saveSettings(first), std::nullopt);
  const std::string before = readFile(settingsFile());

  struct Crash {};
  store.beforeReplace = [] { throw Crash{}; };  // the process stops between writing and replacing
  Settings second;
  second.favourites = {"kimi"};
  EXPECT_THROW(store.saveSettings(second), Crash);
  EXPECT_EQ(readFile(settingsFile()), before);
  EXPECT_EQ(store.loadSettings().favourites, std::vector<std::string>{"claude"});

  // The hook belongs to the store and would fire on every later save, so it is cleared before one
  // is meant to complete.
  store.beforeReplace = nullptr;
  // The stopped save's temp file, once old enough to be known as a dead writer's, does not outlive the next
  // save.
  for (const auto& e : fs::directory_iterator(settingsFile().parent_path())) {
    if (e.path().filename() != "settings.json") {
      // Stale temp files are told by their age. Moving the time back by an hour takes the file
      // past that limit without making the test wait; with its true time it would count as a live
      // writer's and stay.
      fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
  }
  ASSERT_EQ(store.saveSettings(second), std::nullopt);
  EXPECT_EQ(store.loadSettings().favourites, std::vector<std::string>{"kimi"});
  std::vector<std::string> names;
  // The exact list is compared, so both a surviving temp file and a missing settings.json fail the
  // test.
  for (const auto& e : fs::directory_iterator(settingsFile().parent_path())) names.push_back(pathToUtf8(e.path().filename()));
  EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
}

// Each round goes through four stages: save the old record, plant partial temp files, stop a save
// just before its replace, then complete one. The old record must hold through the first three and
// give way to the new one only in the last.
TEST_P(SettingsFile, ASaveKilledAtAnyPointLeavesTheOldOrTheNewRecord) {
  // A save writes a temp file beside settings.json and then replaces the file with it. A process killed
  // part way through that write leaves a partial temp file: settings.json still holds the old record whole, the
  // next load reads it, and the next save leaves no temp file behind.
  Integration integration(sys_, registry());
  SettingsStore store(sys_, integration);
  Settings old;
  old.favourites = {"claude"};
  old.theme = "dark";
  Settings next;
  next.favourites = {"kimi", "grok"};
  next.rotateSecs = 30;
  const std::string newText = formatSettings(next);
  // Goes into the temp file's name and grows with every use, so the planted files never share a
  // name: six cuts with two files each take the numbers 1 to 12.
  std::uint64_t number = 1;
  // Nothing written, one byte, a third, half, all but the last byte, all of it.
  const std::size_t n = newText.size();
  // The explicit std::size_t on the constants gives all elements of the list one type, without
  // which the loop's list would not compile. n / 3 and n / 2 fall inside the record, and n - 1
  // lacks only its final byte.
  for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, n / 3, n / 2, n - 1, n}) {
    // Brings the file back to the old record, since the round before ended with the new one.
    ASSERT_EQ(store.saveSettings(old), std::nullopt);
    const std::string before = readFile(settingsFile());
    // Killed after `cut` bytes of the temp file; a second one from an earlier killed save beside it.
    std::ofstream(platform::atomicTempPath(settingsFile(), number++), std::ios::binary) << newText.substr(0, cut);
    // Holds the other part of the text, so with cut = 0 the first file is empty and this one holds
    // the whole record, and with cut = n it is the reverse. Even a complete record in a temp file
    // must not be taken for the settings.
    std::ofstream(platform::atomicTempPath(settingsFile(), number++), std::ios::binary) << newText.substr(cut);
    EXPECT_EQ(readFile(settingsFile()), before) << cut;
    EXPECT_EQ(store.loadSettings().favourites, old.favourites) << cut;

    // The next save, killed again just before the replace: still the old record.
    struct Crash {};
    // This stopped save leaves a temp file made by the real code, beside the two planted by hand,
    // so the clean-up below is tried on both kinds.
    store.beforeReplace = [] { throw Crash{}; };
    EXPECT_THROW(store.saveSettings(next), Crash);
    store.beforeReplace = nullptr;
    EXPECT_EQ(readFile(settingsFile()), before) << cut;

    // A save that completes: the new record, and nothing else in the folder once the dead writers' temp
    // files are old enough to be known as theirs.
    for (const auto& e : fs::directory_iterator(settingsFile().parent_path())) {
      // Everything but settings.json is made to look an hour old, which lets the next save treat
      // it as left by a dead writer.
      if (e.path().filename() != "settings.json") {
        fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
      }
    }
    ASSERT_EQ(store.saveSettings(next), std::nullopt);
    EXPECT_EQ(readFile(settingsFile()), newText) << cut;
    EXPECT_EQ(store.loadSettings().favourites, next.favourites) << cut;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(settingsFile().parent_path())) names.push_back(pathToUtf8(e.path().filename()));
    EXPECT_EQ(names, std::vector<std::string>{"settings.json"}) << cut;
  }
}

// Calls platform::writeFileAtomically directly from eight threads, 25 times each, so 200 writes
// compete for one path. The threads only record what happened, and the checks are made after they
// have all been joined.
TEST_P(SettingsFile, SavesAtTheSameTimeAllSucceedAndLeaveOneWholeRecord) {
  // Each save removes the temp files dead writers left, never a live writer's: every save succeeds, and the
  // file holds one of the records whole. A young temp file (a writer still on its way) stays.
  Integration integration(sys_, registry());
  SettingsStore store(sys_, integration);
  ASSERT_EQ(store.saveSettings(Settings{}), std::nullopt);
  const fs::path young = platform::atomicTempPath(settingsFile(), 7);
  // Its content is no valid record, so a writer that took this file over by mistake would show up
  // in the final comparison as well.
  std::ofstream(young, std::ios::binary) << "{";
  constexpr int kWriters = 8, kSaves = 25;
  std::vector<std::string> records;
  for (int w = 0; w < kWriters; ++w) {
    Settings s;
    // Gives each writer its own record, with rotateSecs from 10 to 17, so a mixture of two
    // writers' texts equals none of them.
    s.rotateSecs = 10 + w;
    records.push_back(formatSettings(s));
  }
  std::atomic<int> failures{0};
  std::mutex firstMutex;
  std::string first;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kSaves; ++i) {
        // An error_code is true when it holds an error, so the branch runs on failure only.
        if (const auto error = platform::writeFileAtomically(settingsFile(), records[static_cast<std::size_t>(w)])) {
          ++failures;
          // The counter is atomic, but the string is shared by all writers and needs the lock.
          // Only the first text is kept, to go into the failure message.
          std::lock_guard lock(firstMutex);
          if (first.empty()) first = std::to_string(error.value()) + " " + platform::errorText(error);
        }
      }
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures.load(), 0) << "the first: " << first;
  const std::string text = readFile(settingsFile());
  // Which writer came last is left open; the file just has to equal one of the eight records from
  // end to end.
  EXPECT_NE(std::find(records.begin(), records.end(), text), records.end()) << text;
  // The file was created moments ago, and 200 saves have passed over it since. Deleting temp files
  // without regard to their age would have removed it.
  EXPECT_TRUE(fs::exists(young)) << "a temp file a live writer may still rename stays";
  fs::remove(young);
}

#ifndef _WIN32
// Runs `body` in a child process with a mount table of its own, in which `folder` is a fresh 64 KiB tmpfs: a
// disk the test can really fill or make read-only (as root, permission bits alone would not stop a write).
// Answers what the child found wrong ("" when everything held), or nothing when the system allows no
// private mounts, neither as root nor in a user namespace.
std::optional<std::string> onASmallDisk(const fs::path& folder, const std::function<std::string()>& body) {
  // After a fork only async-signal-safe work is sure to be safe while other threads run; CTest runs each test
  // in a process of its own, where none do.
  {
    // The line looks like "Threads:", a tab and a number: substr(8) drops the label and stoi skips
    // the tab. Any count but 1 gives up before the fork. If the file cannot be read, the loop ends
    // at once and the work goes on.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("Threads:", 0) == 0 && std::stoi(line.substr(8)) != 1) return std::nullopt;
    }
  }
  // Carries the child's report back. A failure to set up the pipe or the fork is returned as text
  // and so fails the test, whereas an empty optional only skips it.
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
  // Both ids are read before unshare: inside a new user namespace they have no mapping yet and
  // would not read as the real ones.
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    // errno is copied first because the two close calls may overwrite it.
    const std::string why = std::strerror(errno);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    return "fork: " + why;
  }
  if (pid == 0) {
    ::close(pipeEnds[0]);
    // Writes the text in a single call and counts a short write as failure, because the kernel
    // takes an id map in one write and does not let it be continued.
    const auto put = [](const char* file, const std::string& text) {
      const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
      const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (fd >= 0) ::close(fd);
      return ok;
    };
    // With enough privilege a mount namespace alone will do. Otherwise a user namespace is made
    // along with it, in which the process may mount.
    bool isolated = ::unshare(CLONE_NEWNS) == 0;
    if (!isolated && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
      // The order matters: an unprivileged process may write gid_map only after setgroups has been
      // denied. Each map line covers one id, so for user 1000 the text "0 1000 1" makes that user
      // root inside the namespace.
      isolated = put("/proc/self/setgroups", "deny") && put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
                 put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    }
    std::string report = "\x01";  // no private mounts here
    // The mount tree is made private first, all the way down, so that the tmpfs mounted next does
    // not spread to the parent's mount table.
    if (isolated && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount("meterly-test", folder.c_str(), "tmpfs", 0, "size=64k,mode=0755") == 0) {
      // An exception must not leave this block: the child is a copy of the test process and would
      // carry on in the test framework's code beside the parent. It becomes part of the report
      // instead.
      try {
        report = body();
      } catch (const std::exception& e) {
        report = std::string("exception: ") + e.what();
      } catch (...) {
        report = "exception";
      }
    }
    const char* at = report.data();
    // A write to a pipe may take only part of the data, so the loop advances by what was accepted.
    // It gives up on an error, since there is no other way to report from here.
    for (std::size_t left = report.size(); left > 0;) {
      const ssize_t n = ::write(pipeEnds[1], at, left);
      if (n <= 0) break;
      at += n;
      left -= static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipeEnds[1]);
  std::string report;
  char buffer[4096];
  // Reads until the end of the data, which comes only once every write end is closed; that is why
  // the parent has closed its own. Reading comes before waiting, as a report larger than the pipe
  // holds would otherwise leave the child stuck in write and the parent in waitpid.
  for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeEnds[0]);
  int status = 0;
  // A signal can interrupt the wait without the child having ended, so only that error is tried
  // again.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A crash in the body would leave a short or empty report, and an empty one means success. The
  // exit status is therefore checked before the report is used.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child process died (status " + std::to_string(status) + ")";
  if (report == "\x01") return std::nullopt;
  return report;
}

TEST_P(SettingsFile, AFullOrReadOnlyDiskKeepsTheOldRecord) {
  Integration integration(sys_, registry());
  SettingsStore store(sys_, integration);
  const fs::path folder = settingsFile().parent_path();
  // The folder has to exist beforehand, since it serves as the mount point.
  fs::create_directories(folder);
  Settings old;
  old.favourites = {"claude"};
  Settings next;
  next.favourites = {"kimi", "grok"};
  next.rotateSecs = 30;

  // The body runs in the forked child, where a failed EXPECT would be counted in the child's
  // memory and lost. Findings are gathered as lines of text and judged by the parent.
  const auto report = onASmallDisk(folder, [&]() -> std::string {
    std::string wrong;
    const auto check = [&](bool held, const std::string& what) {
      if (!held) wrong += what + "\n";
    };
    // Sorted because the order of directory_iterator is unspecified, while the comparisons below
    // expect a fixed one.
    const auto names = [&] {
      std::vector<std::string> list;
      for (const auto& e : fs::directory_iterator(folder)) list.push_back(pathToUtf8(e.path().filename()));
      std::sort(list.begin(), list.end());
      return list;
    };
    // saveSettings answers with an error text or nothing, so the negation means that the save
    // succeeded.
    check(!store.saveSettings(old), "the first save on the small disk failed");
    const std::string oldText = readFile(settingsFile());

    // Full: a filler file takes every page left.
    {
      const int fd = ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      const std::string block(4096, 'x');
      // Writes until one call takes nothing. A short write still counts as progress, so the last
      // free bytes are used up too.
      while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
      }
      if (fd >= 0) ::close(fd);
    }
    const auto full = store.saveSettings(next);
    check(full.has_value(), "a save on a full disk reported success");
    // The message must be the system's own text for the error number. value_or covers the case
    // where the save reported no error at all.
    check(full && *full == std::strerror(ENOSPC), "full disk: the error text is '" + full.value_or("") + "'");
    check(readFile(settingsFile()) == oldText, "full disk: settings.json changed");
    check(store.loadSettings().favourites == old.favourites, "full disk: the old record does not load");
    check(names() == std::vector<std::string>{"filler", "settings.json"}, "full disk: a temp file was left");

    // Room again: the save goes through.
    fs::remove(folder / "filler");
    check(!store.saveSettings(next), "the save after freeing space failed");
    const std::string nextText = readFile(settingsFile());
    check(store.loadSettings().favourites == next.favourites, "the saved record does not load");

    // Read-only: the folder's file system is remounted so.
    if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, "size=64k") != 0) {
      // Puts the findings so far in front, so that a failed remount does not hide them.
      return wrong + "remounting read-only failed: " + std::strerror(errno);
    }
    // Saves the old record while the file holds the next one: if the write got through after all,
    // the text would differ from nextText.
    const auto readOnly = store.saveSettings(old);
    check(readOnly.has_value(), "a save on a read-only disk reported success");
    check(readOnly && *readOnly == std::strerror(EROFS), "read-only: the error text is '" + readOnly.value_or("") + "'");
    check(readFile(settingsFile()) == nextText, "read-only: settings.json changed");
    check(store.loadSettings().favourites == next.favourites, "read-only: the record does not load");
    check(names() == std::vector<std::string>{"settings.json"}, "read-only: the folder changed");
    return wrong;
  });
  // An empty optional means that the small disk could not be set up, which says nothing about the
  // settings code, so the test is skipped rather than failed.
  if (!report) GTEST_SKIP() << "no private mounts here (or other threads run in this process)";
  EXPECT_EQ(*report, "");
  EXPECT_FALSE(fs::exists(settingsFile())) << "the small disk lived only in the child's mount table";
}
#endif

#ifdef _WIN32
TEST_P(SettingsFile, ASaveWaitsBrieflyForAProgramHoldingTheFile) {
  Integration integration(sys_, registry());
  SettingsStore store(sys_, integration);
  ASSERT_EQ(store.saveSettings(Settings{}), std::nullopt);
  // Another program (an editor, a scanner) holds settings.json open without sharing for a moment.
  HANDLE held = CreateFileW(settingsFile().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // Closes the handle after 300 ms while the main thread is already saving. The save can only
  // succeed by trying again until then; one that gave up at the first sharing error would fail the
  // test.
  std::thread release([held] {
    Sleep(300);
    CloseHandle(held);
  });
  Settings next;
  next.favourites = {"kimi"};
  const auto error = store.saveSettings(next);
  release.join();
  EXPECT_EQ(error, std::nullopt);
  EXPECT_EQ(store.loadSettings().favourites, std::vector<std::string>{"kimi"});
}
#endif

TEST_P(SettingsFile, OnlyARegularFileOfSensibleSizeIsRead) {
  // Whatever stands at settings.json, loading ends at once with the defaults (start with the system aside).
  Integration integration(sys_, registry());
  SettingsStore store(sys_, integration);
  fs::create_directories(settingsFile().parent_path());
  struct Case {
    const char* name;
    // Puts the object in place and tells whether that worked. Cases that cannot be made here are
    // passed over.
    std::function<bool()> make;  // false: not possible on this system
  };
  const Case cases[] = {
      {"larger than a mebibyte", [&] {
         // The text is valid JSON with trailing blanks, twenty bytes over a mebibyte. If it were
         // read, enabled would hold "kimi", so getting the defaults shows that the size alone
         // ruled it out.
         tmp_.write("Roaming/Meterly/settings.json", "{\"enabled\":[\"kimi\"]}" + std::string(1 << 20, ' '));
         return true;
       }},
      {"a folder", [&] { return fs::create_directory(settingsFile()); }},
#ifndef _WIN32
      {"a FIFO nobody writes", [&] { return ::mkfifo(settingsFile().c_str(), 0600) == 0; }},
      {"a link to an endless device", [&] {
         std::error_code ec;
         fs::create_symlink("/dev/zero", settingsFile(), ec);
         return !ec;
       }},
#endif
  };
  for (const auto& c : cases) {
    // remove_all clears a file, a folder, a FIFO or a link alike, and removes a link itself rather
    // than its target.
    fs::remove_all(settingsFile());
    if (!c.make()) continue;
    Settings expected;
    // autostart comes from the integration and not from the file, so it is asked for rather than
    // assumed to be false.
    expected.autostart = integration.startsWithSystem();
    EXPECT_EQ(store.loadSettings(), expected) << c.name;
  }
  fs::remove_all(settingsFile());
}

TEST_P(SettingsFile, SavingThroughALinkKeepsTheLink) {
  // Users who keep their settings in a dotfiles folder link settings.json there.
  Integration integration(sys_, registry());
  SettingsStore store(sys_, integration);
  const fs::path real = tmp_.mkdir("dotfiles") / "meterly.json";
  tmp_.write("dotfiles/meterly.json", "{}");
  fs::create_directories(settingsFile().parent_path());
  std::error_code ec;
  fs::create_symlink(real, settingsFile(), ec);
  // Creating a link may be refused, for example for want of a privilege on Windows. The second
  // condition makes sure that what stands there really is a link.
  if (ec || !fs::is_symlink(settingsFile())) GTEST_SKIP() << "no symbolic links here";
  Settings next;
  next.favourites = {"grok"};
  ASSERT_EQ(store.saveSettings(next), std::nullopt);
  EXPECT_TRUE(fs::is_symlink(settingsFile())) << "the link was replaced by a plain file";
  // The new text must have arrived in the link's target. Together with the check above, this rules
  // out a replace made on the link's own path.
  EXPECT_EQ(readFile(real), formatSettings(next));
  EXPECT_EQ(store.loadSettings().favourites, std::vector<std::string>{"grok"});
}

TEST_P(SettingsFile, SaveFailuresAreTextAndChangeNothing) {
  Integration integration(sys_, registry());
  SettingsStore store(sys_, integration);

  // settings.json is a folder: the replace fails with the system's text, and no temp file is left.
  fs::create_directories(settingsFile() / "inner");
  // The folder at settings.json is not empty, so no file can be renamed over it.
  auto error = store.saveSettings(Settings{});
  ASSERT_TRUE(error);
  EXPECT_FALSE(error->empty());
  // The one expected entry is the settings.json folder itself; a second would be a temp file that
  // the failed save left behind.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(settingsFile().parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);
  fs::remove_all(settingsFile().parent_path());

  // The folder cannot be created because a file stands in its place.
  tmp_.write("Roaming/Meterly", "a file");
  error = store.saveSettings(Settings{});
  ASSERT_TRUE(error);
  // The folder is known here but cannot be made, which must not be reported with the message for
  // an unknown folder, checked just below.
  EXPECT_NE(*error, "pasta de configuração não encontrada");

  sys_.roamingAppData.reset();
  EXPECT_EQ(store.saveSettings(Settings{}), "pasta de configuração não encontrada");
}

TEST_P(SettingsFile, AutostartIsTheRunValue) {
  Integration integration(sys_, registry());
  SettingsStore store(sys_, integration);
  Settings s;
  s.autostart = false;
  EXPECT_EQ(store.saveSettings(s), std::nullopt) << "turning off what is off succeeds";

  s.autostart = true;
  ASSERT_EQ(store.saveSettings(s), std::nullopt);
  auto run = registry().open(kRunKey, platform::RegAccess::Read);
  ASSERT_TRUE(run);
  // The path is stored in double quotes, so that a blank in it does not split the command line at
  // logon.
  EXPECT_EQ(run->value("Meterly"), RegValue::string("\"" + pathToUtf8(*sys_.executable) + "\""));
  EXPECT_TRUE(store.loadSettings().autostart);

  s.autostart = false;
  ASSERT_EQ(store.saveSettings(s), std::nullopt);
  EXPECT_FALSE(registry().open(kRunKey, platform::RegAccess::Read)->value("Meterly"));
  EXPECT_FALSE(store.loadSettings().autostart);

  // Only text types count.
  std::error_code ec;
  // A value of the right name but of a number type does not count as an autostart entry, even
  // though it is not zero.
  registry().create(kRunKey, ec)->setValue("Meterly", RegValue::dword(1));
  EXPECT_FALSE(integration.startsWithSystem());
  RegValue expand;
  // The text is not this program's path, and the result is still on: a text value under the name
  // is enough, without its content being compared.
  expand.type = platform::RegType::ExpandString;
  expand.text = "%LOCALAPPDATA%\\Meterly\\Meterly.exe";
  registry().create(kRunKey, ec)->setValue("Meterly", expand);
  EXPECT_TRUE(integration.startsWithSystem());

  sys_.executable.reset();
  s.autostart = true;
  // Without an executable path there is nothing to put in the Run value, so turning autostart on
  // has to fail.
  EXPECT_TRUE(store.saveSettings(s).has_value()) << "no executable path";
}

class TrayPromotion : public SettingsFixture {};

// Records are matched by the last part of their path, without regard to case. SetUp names the
// program Meterly.exe, so the folder in front of it plays no part.
TEST_P(TrayPromotion, EveryRecordOfThisProgramIsChanged) {
  Integration integration(sys_, registry());
  const std::string base(kNotifyIconSettingsKey);
  std::error_code ec;
  struct Record {
    std::string key;
    std::optional<std::string> path;
    bool matches;
  };
  // The cases that must match cover a folder id prefix, forward slashes and a bare name. Those
  // that must not are a longer name with the same ending (notmeterly.exe), a record without a
  // path, and a name with something after it (meterly.exe.bak).
  const std::vector<Record> records = {
      {"1001", "{6D809377-6AF0-444B-8957-A3773F02200E}\\Meterly\\METERLY.EXE", true},
      {"1002", "C:/Other Copy/meterly.exe", true},
      {"1003", "C:\\Tools\\notmeterly.exe", false},
      {"1004", std::nullopt, false},
      {"1005", "meterly.exe", true},
      {"1006", "C:\\Tools\\meterly.exe.bak", false},
  };
  for (const auto& r : records) {
    auto key = registry().create(base + "\\" + r.key, ec);
    ASSERT_TRUE(key);
    if (r.path) key->setValue("ExecutablePath", RegValue::string(*r.path));
  }
  auto promoted = [&](const std::string& key) { return registry().open(base + "\\" + key)->value("IsPromoted"); };

  const PromoteResult on = integration.promoteTrayIcon(true);
  EXPECT_TRUE(on.found);
  EXPECT_FALSE(on.error);
  for (const auto& r : records) {
    if (r.matches) {
      // A record that does not match must have no IsPromoted value at all, not one set to 0.
      EXPECT_EQ(promoted(r.key), RegValue::dword(1)) << r.key;
    } else {
      EXPECT_FALSE(promoted(r.key)) << r.key;
    }
  }
  EXPECT_TRUE(integration.promoteTrayIcon(false).found);
  // Switching off writes 0 instead of deleting the value.
  EXPECT_EQ(promoted("1001"), RegValue::dword(0));

  // Full Unicode lower-casing on both sides.
  sys_.executable = tmp_.path() / pathFromUtf8("MEDIDOR-\xC3\x87.exe");
  // The program's name has the capital Ç (C3 87) and the record the small ç (C3 A7), with the
  // ASCII letters in mixed case too. Lowering only ASCII would leave the two names different.
  registry().create(base + "\\2001", ec)->setValue("ExecutablePath", RegValue::string("c:\\x\\medidor-\xC3\xA7.EXE"));
  EXPECT_TRUE(integration.promoteTrayIcon(true).found);
  EXPECT_EQ(promoted("2001"), RegValue::dword(1));

  sys_.executable = tmp_.path() / "other.exe";
  // Records exist but none is this program's: found is false without an error. A missing
  // executable path, next, is an error instead.
  const PromoteResult none = integration.promoteTrayIcon(true);
  EXPECT_FALSE(none.found);
  EXPECT_FALSE(none.error);

  sys_.executable.reset();
  EXPECT_TRUE(integration.promoteTrayIcon(true).error);
}

// No record was ever created here, so the key that holds them is absent. That is reported as an
// error, unlike a key with records of which none matches.
TEST_P(TrayPromotion, MissingIconRecordsIsAnError) {
  Integration integration(sys_, registry());
  const PromoteResult r = integration.promoteTrayIcon(true);
  EXPECT_FALSE(r.found);
  EXPECT_TRUE(r.error);
}

#ifdef _WIN32
// The parameter is the one SetUp reads: false for the registry in memory, true for the real one
// under a test key.
#define METERLY_REGISTRIES testing::Values(false, true)
#else
#define METERLY_REGISTRIES testing::Values(false)  // the real registry exists only on Windows
#endif
// Turns the parameter into a readable last part of the test name, "Memory" or "Real" in place of
// an index.
const auto kRegistryName = [](const testing::TestParamInfo<bool>& p) { return p.param ? "Real" : "Memory"; };
INSTANTIATE_TEST_SUITE_P(Registries, SettingsFile, METERLY_REGISTRIES, kRegistryName);
INSTANTIATE_TEST_SUITE_P(Registries, TrayPromotion, METERLY_REGISTRIES, kRegistryName);

TEST(TrayPromotionOnMemory, AnUnopenableRecordIsSkipped) {
  platform::FakeSystem sys;
  sys.executable = fs::path("meterly.exe");
  const std::string base(kNotifyIconSettingsKey);
  sys.memoryRegistry.set(base + "\\a", "ExecutablePath", RegValue::string("C:\\meterly.exe"));
  sys.memoryRegistry.set(base + "\\b", "ExecutablePath", RegValue::string("C:\\meterly.exe"));
  // "a" holds a matching path but cannot be opened. The search has to go on to "b" and still
  // report success, so one locked record does not block the others.
  sys.memoryRegistry.makeUnopenable(base + "\\a");
  RegistryIntegration integration(sys);
  EXPECT_TRUE(integration.promoteTrayIcon(true).found);
  EXPECT_EQ(sys.memoryRegistry.open(base + "\\b")->value("IsPromoted"), RegValue::dword(1));
}

// A stand-in whose promotion finds a record from the given attempt on (0: never) and can fail.
class CountingIntegration final : public OsIntegration {
 public:
  // Counted from 1, like attempts.
  int foundFrom = 0;
  bool fail = false;
  int attempts = 0;
  bool startsWithSystem() override { return false; }
  std::optional<std::string> setStartWithSystem(bool) override { return std::nullopt; }
  PromoteResult promoteTrayIcon(bool promote) override {
    EXPECT_TRUE(promote);
    ++attempts;
    // An error comes with found = false, so the caller sees a failed attempt and not a finished
    // one.
    if (fail) return {false, "falhou"};
    // attempts has already been raised for this call: with foundFrom = 3 the calls answer false,
    // false, true.
    return {foundFrom != 0 && attempts >= foundFrom, std::nullopt};
  }
};

TEST(PromotionRetries, WaitsAndStops) {
  using std::chrono::seconds;
  struct Case {
    const char* name;
    bool pinned;
    int foundFrom;
    bool fail;
    // Counted from 0, so 2 means the third wait.
    int cancelAt;  // the sleep index that is cancelled; -1: none
    std::vector<int> waits;
    int attempts;
  };
  // The waits before successive attempts are 2, 5, 10, 20 and 30 seconds. A success ends the
  // series early, while an error does not. In the first case there is one wait and no attempt, so
  // the pinned setting is looked at after waiting and not before.
  static const Case cases[] = {
      {"not pinned: stops after the first wait", false, 0, false, -1, {2}, 0},
      {"never found: five attempts", true, 0, false, -1, {2, 5, 10, 20, 30}, 5},
      {"failing: five attempts", true, 0, true, -1, {2, 5, 10, 20, 30}, 5},
      {"found at once", true, 1, false, -1, {2}, 1},
      {"found on the third", true, 3, false, -1, {2, 5, 10}, 3},
      {"cancelled while waiting", true, 0, false, 2, {2, 5, 10}, 2},
  };
  for (const auto& c : cases) {
    CountingIntegration integration;
    integration.foundFrom = c.foundFrom;
    integration.fail = c.fail;
    std::vector<int> waits;
    // The sleep is a callback that only notes the seconds, so the test takes no real time.
    // Answering false means cancelled: with cancelAt = 2 the waits 2, 5 and 10 are noted, the
    // third answers false, and only the two attempts after the first two waits have been made.
    runPromotionRetries(
        [&](seconds s) {
          waits.push_back(static_cast<int>(s.count()));
          return static_cast<int>(waits.size()) - 1 != c.cancelAt;
        },
        [&] { return c.pinned; }, integration);
    EXPECT_EQ(waits, c.waits) << c.name;
    EXPECT_EQ(integration.attempts, c.attempts) << c.name;
  }
}

TEST(XdgAutostart, DesktopEntryRoundTrip) {
  test::TempDir tmp;
  platform::FakeSystem sys;
  sys.roamingAppData = tmp.mkdir("config");
  // The blank in the path makes the quotes in the Exec line necessary.
  sys.executable = fs::path("/opt/Meterly App/bin/meterly");
  XdgIntegration xdg(sys);
  const fs::path entry = tmp.path() / "config" / "autostart" / "meterly.desktop";
  EXPECT_EQ(xdg.entryPath(), entry);

  EXPECT_FALSE(xdg.startsWithSystem());
  EXPECT_EQ(xdg.setStartWithSystem(false), std::nullopt) << "turning off what is off succeeds";
  ASSERT_EQ(xdg.setStartWithSystem(true), std::nullopt);
  const std::string text = readFile(entry);
  // The line ends on both sides of the search text make it match a whole line, not part of a
  // longer one.
  EXPECT_NE(text.find("\nExec=\"/opt/Meterly App/bin/meterly\"\n"), std::string::npos) << text;
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\n"));
  EXPECT_TRUE(xdg.startsWithSystem());

  // An entry the user switched off in the desktop's settings reads as off.
  tmp.write("config/autostart/meterly.desktop", "[Desktop Entry]\nExec=\"/x\"\nHidden=true\n");
  EXPECT_FALSE(xdg.startsWithSystem());

  ASSERT_EQ(xdg.setStartWithSystem(false), std::nullopt);
  // Switching off deletes the entry, even the one that already read as off because it was hidden.
  EXPECT_FALSE(fs::exists(entry));
  // This integration has no icon records to change, so promotion finds nothing.
  EXPECT_FALSE(xdg.promoteTrayIcon(true).found);

  // The settings store reads autostart from the entry.
  ASSERT_EQ(xdg.setStartWithSystem(true), std::nullopt);
  SettingsStore store(sys, xdg);
  EXPECT_TRUE(store.loadSettings().autostart);
}

#ifndef _WIN32
TEST(XdgAutostart, AnEntryThatIsNoFileReadsAsOffAtOnce) {
  // What stands at the entry's path is read as settings.json is: a FIFO nobody writes would block every
  // command, a link to /dev/zero would fill the memory.
  test::TempDir tmp;
  platform::FakeSystem sys;
  sys.roamingAppData = tmp.mkdir("config");
  XdgIntegration xdg(sys);
  const fs::path entry = *xdg.entryPath();
  fs::create_directories(entry.parent_path());
  struct Case {
    const char* name;
    std::function<bool()> make;
  };
  const Case cases[] = {
      {"a FIFO nobody writes", [&] { return ::mkfifo(entry.c_str(), 0600) == 0; }},
      {"a link to an endless device", [&] {
         std::error_code ec;
         fs::create_symlink("/dev/zero", entry, ec);
         return !ec;
       }},
      {"a folder", [&] { return fs::create_directory(entry); }},
      {"an entry padded past its bound", [&] {
         // The entry begins like one that reads as on, and the padding is only a comment line. It
         // is the size that makes it read as off.
         tmp.write("config/autostart/meterly.desktop", "[Desktop Entry]\nExec=\"/x\"\n" + std::string(1 << 20, '#'));
         return true;
       }},
  };
  for (const auto& c : cases) {
    fs::remove_all(entry);
    // Unlike the settings file's cases, these must all be possible: one that cannot be set up ends
    // the test.
    ASSERT_TRUE(c.make()) << c.name;
    EXPECT_FALSE(xdg.startsWithSystem()) << c.name;
  }
  fs::remove_all(entry);
}
#endif

// Two layers of escaping apply. Inside the quoted argument a backslash goes before a double quote,
// a dollar sign, a backquote and a backslash; then the file's string rule doubles every backslash.
// So /a"b becomes /a\"b and then /a\\"b, and a single backslash ends up as four. A percent sign is
// doubled because a single one starts a field code. A line break has no valid form here, so the
// result is empty.
TEST(XdgAutostart, ExecLineQuoting) {
  struct Case {
    std::string program;
    std::optional<std::string> line;
  };
  const Case cases[] = {
      {"/usr/bin/meterly", "Exec=\"/usr/bin/meterly\""},
      {"/a b/c", "Exec=\"/a b/c\""},
      {"/a\"b", "Exec=\"/a\\\\\"b\""},
      {"/a$b`c", "Exec=\"/a\\\\$b\\\\`c\""},
      {"/a\\b", "Exec=\"/a\\\\\\\\b\""},
      {"/100%/m", "Exec=\"/100%%/m\""},
      {"/a\nb", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(desktopExecLine(c.program), c.line) << c.program;
}

}  // namespace
}  // namespace meterly
