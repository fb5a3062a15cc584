// Login folder discovery against real folders in a temp folder, with WSL distributions mapped to folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include <stdexcept>

#include "discovery/sources.hpp"
#include "util/text.hpp"
#include "support/fake_system.hpp"
#include "support/temp_dir.hpp"

namespace meterly {
namespace {

namespace fs = std::filesystem;
using platform::RegValue;

// The lookup result is dereferenced unchecked, so id must be one the registry knows.
const ProviderSpec& spec(std::string_view id) { return *ProviderRegistry::find(id); }

// GoogleTest builds a new fixture for each test, so the temp folder, registry, environment and
// profile set up in one test don't reach the next. Tests create files with paths relative to tmp_
// and then ask discovery what it sees through sys_.
class Discovery : public testing::Test {
 protected:
  // A machine with a Windows profile and no WSL.
  void SetUp() override { sys_.profile = tmp_.mkdir("profile"); }

  // Registers a distribution under Lxss and maps its root to a folder; returns that folder.
  fs::path addDistro(const std::string& subkey, const std::string& name) {
    // The DistributionName value is the link between the two halves: discovery reads the name from
    // the registry, and the same name is the key in wslRoots.
    sys_.memoryRegistry.set(std::string(kLxssKey) + "\\" + subkey, "DistributionName", RegValue::string(name));
    // The folder is named after the subkey, not the distribution, so "{a}" gives "wsl-{a}", the
    // prefix tests use when they write files into it.
    const fs::path root = tmp_.mkdir("wsl-" + subkey);
    sys_.wslRoots[name] = root;
    return root;
  }

  // Keeps the list order, so comparing the result with a vector checks order as well as content.
  std::vector<std::string> labels(const std::vector<SourceCandidate>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.source.label);
    return out;
  }
  std::vector<std::string> displays(const std::vector<SourceCandidate>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.source.display);
    return out;
  }

  test::TempDir tmp_;
  const std::shared_ptr<platform::FakeSystem> system_ = std::make_shared<platform::FakeSystem>();
  // A reference for the calls that take the system directly, while detectSources takes the shared
  // pointer. It must stay declared after system_, because members are initialised in declaration
  // order.
  platform::FakeSystem& sys_ = *system_;
};

TEST_F(Discovery, WindowsProfileFolderWithAndWithoutLogin) {
  EXPECT_TRUE(discoverCandidates(sys_, spec("claude")).empty());

  tmp_.write("profile/.claude/.credentials.json", "{}");
  tmp_.mkdir("profile/.codex");  // folder without a login
  tmp_.mkdir("profile/.gemini/antigravity-cli");  // the marker may be a folder

  const auto claude = discoverCandidates(sys_, spec("claude"));
  ASSERT_EQ(claude.size(), 1u);
  EXPECT_EQ(claude[0].source.label, kProfileLabel) << "the system's own name";
  EXPECT_EQ(claude[0].source.path, *sys_.profile / ".claude");
  EXPECT_EQ(claude[0].source.display, pathToUtf8(*sys_.profile / ".claude"));
  EXPECT_FALSE(claude[0].source.wsl);
  EXPECT_TRUE(claude[0].found);

  // The folder alone makes a candidate, and the login marker inside it decides found. Resolving
  // then keeps just the candidates with a login.
  const auto codex = discoverCandidates(sys_, spec("codex"));
  ASSERT_EQ(codex.size(), 1u);
  EXPECT_FALSE(codex[0].found);
  EXPECT_TRUE(resolveSources(sys_, {}, spec("codex")).empty()) << "a folder without a login is not used";

  EXPECT_TRUE(discoverCandidates(sys_, spec("antigravity")).at(0).found);

  // A file where the folder should be is not a candidate.
  tmp_.write("profile/.grok", "not a folder");
  EXPECT_TRUE(discoverCandidates(sys_, spec("grok")).empty());

  // The folders are still on disk here, so the empty result comes from the missing profile alone.
  sys_.profile.reset();
  EXPECT_TRUE(discoverCandidates(sys_, spec("claude")).empty());
}

TEST_F(Discovery, OverrideReplacesTheWholeSearch) {
  tmp_.write("profile/.claude/.credentials.json", "{}");
  // With a login in the profile and another in WSL, a list of one entry below shows that the
  // override suppresses both searches.
  const fs::path root = addDistro("{a}", "Ubuntu");
  tmp_.write("wsl-{a}/root/.claude/.credentials.json", "{}");
  const fs::path custom = tmp_.mkdir("elsewhere/claude-state");

  sys_.environment["CLAUDE_CONFIG_DIR"] = pathToUtf8(custom);
  auto list = discoverCandidates(sys_, spec("claude"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].source.label, "Custom");
  EXPECT_EQ(list[0].source.display, pathToUtf8(custom));
  EXPECT_FALSE(list[0].found);
  // The override folder has no login yet, and the logins in the profile and in WSL are not used in
  // its place.
  EXPECT_TRUE(resolveSources(sys_, {}, spec("claude")).empty());

  tmp_.write("elsewhere/claude-state/.credentials.json", "{}");
  EXPECT_TRUE(discoverCandidates(sys_, spec("claude")).at(0).found);
  ASSERT_EQ(resolveSources(sys_, {}, spec("claude")).size(), 1u);

  // An override that gives no usable folder still counts as set: the result is empty instead of
  // falling back to the profile login.
  for (std::string bad : {pathToUtf8(tmp_.path() / "missing"), std::string()}) {
    sys_.environment["CLAUDE_CONFIG_DIR"] = bad;
    EXPECT_TRUE(discoverCandidates(sys_, spec("claude")).empty()) << '"' << bad << '"';
    EXPECT_TRUE(resolveSources(sys_, {}, spec("claude")).empty());
  }
  // Other services keep searching.
  tmp_.write("profile/.codex/auth.json", "{}");
  // The variable belongs to one provider, so it is still set to a bad value here without affecting
  // this search.
  EXPECT_EQ(discoverCandidates(sys_, spec("codex")).size(), 1u);
  (void)root;
}

TEST_F(Discovery, WslRootThenHomesAfterWindows) {
  tmp_.write("profile/.claude/.credentials.json", "{}");
  addDistro("{a}", "Ubuntu");
  tmp_.write("wsl-{a}/root/.claude/.credentials.json", "{}");
  tmp_.mkdir("wsl-{a}/home/ana/.claude");
  tmp_.mkdir("wsl-{a}/home/bia");  // no .claude folder: no candidate
  tmp_.write("wsl-{a}/home/stray-file", "x");
  // Entries that cannot be read do not end the listing: the users after them are still found.
  std::error_code ec;
  // The error code overload does not throw where links may not be created; the test then runs
  // without this entry.
  fs::create_symlink(tmp_.path() / "nowhere", tmp_.path() / "wsl-{a}/home/broken-link", ec);
  const fs::path locked = tmp_.mkdir("wsl-{a}/home/locked");
  // Where permissions are not enforced, for example for root, the folder stays readable. The
  // expected list is the same, since it holds no .claude folder.
  fs::permissions(locked, fs::perms::none, ec);
  tmp_.mkdir("wsl-{a}/home/zoe/.claude");

  auto list = discoverCandidates(sys_, spec("claude"));
  // Rights are restored before the assertions, so an ASSERT that leaves the test early can't leave
  // a locked folder behind.
  fs::permissions(locked, fs::perms::owner_all, ec);
  // The listing order is the system's: the users' folders are compared in name order.
  std::sort(list.begin() + 2, list.end(), [](const auto& a, const auto& b) { return a.source.display < b.source.display; });
  // The sort left positions 0 and 1 alone, so this also checks that the profile comes first and
  // /root second. After them come ana and zoe, while bia, stray-file, broken-link and locked add
  // nothing.
  EXPECT_EQ(labels(list), (std::vector<std::string>{kProfileLabel, "WSL: Ubuntu", "WSL: Ubuntu", "WSL: Ubuntu"}));
  ASSERT_EQ(list.size(), 4u);
  // The target holds the user's home in Linux form, without the provider folder that display and
  // path include.
  EXPECT_EQ(list[3].source.wsl, (WslTarget{"Ubuntu", "/home/zoe"}));
  EXPECT_EQ(list[1].source.display, "\\\\wsl.localhost\\Ubuntu\\root\\.claude");
  EXPECT_EQ(list[1].source.wsl, (WslTarget{"Ubuntu", "/root"}));
  EXPECT_TRUE(list[1].found);
  EXPECT_EQ(list[2].source.display, "\\\\wsl.localhost\\Ubuntu\\home\\ana\\.claude");
  EXPECT_EQ(list[2].source.path, sys_.wslRoots["Ubuntu"] / "home" / "ana" / ".claude");
  EXPECT_EQ(list[2].source.wsl, (WslTarget{"Ubuntu", "/home/ana"}));
  EXPECT_FALSE(list[2].found);

  // Of the four candidates just the profile and /root hold a credentials file, so ana and zoe drop
  // out.
  const auto used = resolveSources(sys_, {}, spec("claude"));
  ASSERT_EQ(used.size(), 2u);
  EXPECT_EQ(used[0].label, kProfileLabel);
  EXPECT_EQ(used[1].wsl, (WslTarget{"Ubuntu", "/root"}));
}

TEST_F(Discovery, HomeEntriesFollowTheDirectoryListing) {
  addDistro("{a}", "Debian");
  for (auto user : {"zeca", "ana", "mario"}) tmp_.write(std::string("wsl-{a}/home/") + user + "/.codex/auth.json", "{}");
  std::vector<std::string> expected;
  // The order of directory_iterator is unspecified, so the expected list is built from the same
  // listing instead of being written out. The folder must not change between the two passes.
  for (const auto& e : fs::directory_iterator(sys_.wslRoots["Debian"] / "home")) {
    expected.push_back("\\\\wsl.localhost\\Debian\\home\\" + pathToUtf8(e.path().filename()) + "\\.codex");
  }
  EXPECT_EQ(displays(discoverCandidates(sys_, spec("codex"))), expected);
}

TEST_F(Discovery, DockerDistributionsSkippedAndDuplicatesKeptOnce) {
  const fs::path ubuntu = addDistro("{1}", "Ubuntu");
  tmp_.write("wsl-{1}/root/.kimi-code/credentials/a.json", "{}");
  // The same name registered twice maps to the same folder: each path once.
  sys_.memoryRegistry.set(std::string(kLxssKey) + "\\{2}", "DistributionName", RegValue::string("Ubuntu"));
  addDistro("{3}", "docker-desktop-data");
  tmp_.write("wsl-{3}/root/.kimi-code/credentials/a.json", "{}");
  addDistro("{4}", "Docker-desktop");
  tmp_.write("wsl-{4}/root/.kimi-code/credentials/a.json", "{}");

  const auto list = discoverCandidates(sys_, spec("kimi"));
  // Four registrations become two candidates: the second Ubuntu repeats a path, and
  // docker-desktop-data is skipped. "Docker-desktop" with a capital stays, so the name check is
  // case-sensitive.
  EXPECT_EQ(labels(list), (std::vector<std::string>{"WSL: Ubuntu", "WSL: Docker-desktop"}));
  EXPECT_TRUE(list.at(0).found);
  (void)ubuntu;
}

TEST_F(Discovery, UnreadableHomeFolderGivesNoHomeCandidates) {
  addDistro("{a}", "Ubuntu");
  tmp_.mkdir("wsl-{a}/root/.grok");
  tmp_.write("wsl-{a}/home", "a file, not a folder");
  const auto list = discoverCandidates(sys_, spec("grok"));
  // /root is looked up separately from the listing of home, so it survives when home can't be
  // listed.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].source.wsl, (WslTarget{"Ubuntu", "/root"}));
}

TEST(PinnedWslPath, ParsesTheTwoPrefixesExactly) {
  struct Case {
    std::string_view value;
    std::optional<WslTarget> target;
  };
  static const Case cases[] = {
      {"\\\\wsl.localhost\\Ubuntu\\home\\ana\\.claude", WslTarget{"Ubuntu", "/home/ana/.claude"}},
      {"//wsl.localhost/Ubuntu/home/ana/.claude", WslTarget{"Ubuntu", "/home/ana/.claude"}},
      {"\\\\wsl$\\Ubuntu", WslTarget{"Ubuntu", "/"}},
      {"\\\\wsl$\\Ubuntu\\\\root\\\\.codex\\", WslTarget{"Ubuntu", "/root/.codex"}},
      {"//wsl$/Debian-12/root", WslTarget{"Debian-12", "/root"}},
      {"\\\\wsl.localhost\\", std::nullopt},
      {"\\\\wsl.localhost\\\\\\", std::nullopt},
      {"\\\\WSL.LOCALHOST\\Ubuntu\\root", std::nullopt},
      {"\\\\WSL$\\Ubuntu", std::nullopt},
      {"\\\\wsl.localhos\\Ubuntu", std::nullopt},
      {"C:\\Users\\ana\\.claude", std::nullopt},
      {"/home/ana/.claude", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(wslTargetOfPinned(c.value), c.target) << c.value;
}

TEST_F(Discovery, PinnedFolderReplacesDiscovery) {
  tmp_.write("profile/.claude/.credentials.json", "{}");
  // Discovery would reject this folder for lack of a login, but a pin is taken as it stands.
  const fs::path pinned = tmp_.mkdir("chosen/claude");  // exists, no login marker

  PinnedSources settings{{"claude", pathToUtf8(pinned)}};
  const auto used = resolveSources(sys_, settings, spec("claude"));
  ASSERT_EQ(used.size(), 1u);
  EXPECT_EQ(used[0].label, "Pasta escolhida");
  EXPECT_EQ(used[0].display, pathToUtf8(pinned));
  EXPECT_EQ(used[0].path, pinned);
  EXPECT_FALSE(used[0].wsl);

  // A pinned folder that does not exist gives nothing: no fall back to discovery.
  settings["claude"] = pathToUtf8(tmp_.path() / "gone");
  EXPECT_TRUE(resolveSources(sys_, settings, spec("claude")).empty());

  // A pin of another service changes nothing here.
  EXPECT_EQ(resolveSources(sys_, {{"codex", pathToUtf8(pinned)}}, spec("claude")).size(), 1u);
}

TEST_F(Discovery, DetectSourcesListsFiveGroupsInRegistryOrder) {
  tmp_.write("profile/.claude/.credentials.json", "{}");
  tmp_.mkdir("profile/.codex");
  const auto groups = detectSources(system_);
  ASSERT_EQ(groups.size(), 5u);
  const std::string profile = pathToUtf8(*sys_.profile / ".claude");
  // The label and path are filled in after parsing because the temp profile path is known only at
  // run time.
  Json expectedClaude = Json::parse(R"({"id":"claude","name":"Claude",
      "hint":"Instale o Claude Code e rode `claude` uma vez para fazer login.",
      "candidates":[{"label":"","path":"","found":true}]})");
  expectedClaude["candidates"][0]["label"] = kProfileLabel;
  expectedClaude["candidates"][0]["path"] = profile;
  const Json json = toJson(groups);
  // Comparing the serialised text makes member order count too.
  EXPECT_EQ(dumpCompact(json[0]), dumpCompact(expectedClaude));
  EXPECT_EQ(json[1]["candidates"][0]["found"], false);
  std::vector<std::string> ids;
  for (const auto& g : json) {
    ids.push_back(g["id"]);
    // Sorted by name, "candidates" would come first, so this shows that insertion order is kept.
    EXPECT_EQ(g.begin().key(), "id") << "members in order id, name, hint, candidates";
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"claude", "codex", "antigravity", "grok", "kimi"}));
  // A provider with no folder keeps its group, with an empty array as candidates.
  EXPECT_EQ(json[4]["candidates"], Json::array());
}

TEST_F(Discovery, DetectSourcesGivesUpOnADistributionThatHangs) {
  // The share of "Hung" never answers; its worker outlives the test and holds the system it uses.
  const auto hanging = std::make_shared<platform::FakeSystem>();
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  // The future is captured by value because the blocked worker may still be inside this hook after
  // the test's locals are gone.
  hanging->onWslRoot = [released](std::string_view distro) {
    if (distro == "Hung") released.wait();
  };
  // Registered by hand because addDistro fills sys_, and this test searches its own system.
  for (const std::string name : {"Hung", "Ubuntu"}) {
    hanging->memoryRegistry.set(std::string(kLxssKey) + "\\{" + name + "}", "DistributionName", RegValue::string(name));
    hanging->wslRoots[name] = tmp_.mkdir("wsl-" + name);
  }
  tmp_.write("wsl-Ubuntu/root/.claude/.credentials.json", "{}");
  // Hung holds a valid login as well, so its absence from the result is due to the time limit and
  // not to missing files.
  tmp_.write("wsl-Hung/root/.claude/.credentials.json", "{}");
  const auto start = std::chrono::steady_clock::now();
  const auto groups = detectSources(hanging, std::chrono::milliseconds(300));
  // The bound is far above the 300 ms limit to tolerate slow machines.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_EQ(groups.size(), 5u);
  std::vector<std::string> labels;
  for (const auto& c : groups[0].candidates) labels.push_back(c.source.label + (c.found ? " found" : ""));
  EXPECT_EQ(labels, (std::vector<std::string>{"WSL: Ubuntu found"}));
  // Lets the blocked worker go on. If an ASSERT ends the test earlier, destroying the promise also
  // makes the future ready, so the wait ends either way.
  release->set_value();
}

TEST_F(Discovery, DetectSourcesFailureGivesFiveEmptyGroups) {
  tmp_.write("profile/.claude/.credentials.json", "{}");
  // The exception must not reach the caller. Names and hints are still filled in, so they don't
  // depend on the search.
  sys_.onProfileDir = [] { throw std::runtime_error("the search failed"); };
  const auto groups = detectSources(system_);
  ASSERT_EQ(groups.size(), 5u);
  for (const auto& g : groups) {
    EXPECT_TRUE(g.candidates.empty());
    EXPECT_FALSE(g.hint.empty());
  }
  // The group with id "codex" is shown under a different name.
  EXPECT_EQ(groups[1].name, "ChatGPT");
}

}  // namespace
}  // namespace meterly
