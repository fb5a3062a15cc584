// The registry seam's contract, run against the in-memory registry everywhere and against the real
// Windows registry (under a test key of the current user) in the Windows build.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "discovery/sources.hpp"
#include "util/text.hpp"
#include "support/fake_system.hpp"

namespace meterly {
namespace {

using platform::RegAccess;
using platform::RegType;
using platform::RegValue;

// The parameter picks the registry: true for the host's, false for the one in memory. Both must
// pass the same expectations, so a difference between the fake and Windows shows up as a failure
// in one of the two runs.
class RegistryContract : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      registry_ = &platform::hostSystem().registry();
      // The random suffix keeps runs on the same user account apart. The in-memory registry is new
      // for each test, so a fixed name is enough there.
      base_ = "Software\\MeterlyTests\\run" + std::to_string(std::random_device{}());
    } else {
      registry_ = &fake_.memoryRegistry;
      base_ = "Software\\MeterlyTests\\run";
    }
  }
  void TearDown() override {
    // GoogleTest calls this after a failed assertion in the test body too, so the keys of a
    // failing test are removed as well.
    if (registry_) registry_->deleteTree(base_);
  }

  platform::Registry& reg() { return *registry_; }

  platform::FakeSystem fake_;
  // Borrowed, not owned: it points into fake_ or at the host system's registry.
  platform::Registry* registry_ = nullptr;
  std::string base_;
};

TEST_P(RegistryContract, TypedValuesRoundTrip) {
  std::error_code ec;
  auto key = reg().create(base_ + "\\Values", ec);
  ASSERT_TRUE(key) << ec.message();
  RegValue multi;
  multi.type = RegType::MultiString;
  multi.strings = {"um", "dois"};
  RegValue expand;
  expand.type = RegType::ExpandString;
  expand.text = "%USERPROFILE%\\x";
  RegValue binary;
  binary.type = RegType::Binary;
  binary.bytes = {0, 1, 2, 255};
  // The values aim at what a conversion could lose: quotes, backslashes and non-ASCII text, an
  // empty string, a number with its top bit set, and a 64-bit number whose bytes all differ, so
  // that swapped halves would show.
  const std::pair<std::string, RegValue> values[] = {
      {"Text", RegValue::string("\"C:\\Program Files\\Meterly\\meterly.exe\" \xC3\xA7\xE2\x82\xAC")},
      {"Empty", RegValue::string("")},
      {"Number", RegValue::dword(0xFFFFFFFFu)},
      {"Big", RegValue::qword(0x1122334455667788ull)},
      {"Multi", multi},
      {"Expand", expand},
      {"Bytes", binary},
  };
  // setValue, deleteValue and deleteTree report an error, so a false result means success
  // throughout these tests.
  for (const auto& [name, value] : values) ASSERT_FALSE(key->setValue(name, value)) << name;

  auto reader = reg().open(base_ + "\\Values", RegAccess::Read);
  ASSERT_TRUE(reader);
  for (const auto& [name, value] : values) {
    auto got = reader->value(name);
    ASSERT_TRUE(got) << name;
    EXPECT_EQ(*got, value) << name;
  }
  EXPECT_EQ(reader->value("text")->asText(), values[0].second.text) << "names ignore case";
  // Text from a multi-string is joined with line feeds, an expandable string keeps its %VARIABLE%
  // unexpanded, and a number has no text form.
  EXPECT_EQ(reader->value("Multi")->asText(), "um\ndois");
  EXPECT_EQ(reader->value("Expand")->asText(), "%USERPROFILE%\\x");
  EXPECT_FALSE(reader->value("Number")->asText());
  EXPECT_FALSE(reader->value("Missing"));

  // A key opened for reading cannot be written.
  EXPECT_TRUE(reader->setValue("Other", RegValue::dword(1)));

  EXPECT_FALSE(key->deleteValue("Number"));
  EXPECT_TRUE(key->deleteValue("Number")) << "deleting a missing value is an error";
  // The reader was opened before the deletion and must still notice it, so an open key is a live
  // view and not a snapshot.
  EXPECT_FALSE(reader->value("Number"));
}

TEST_P(RegistryContract, SubkeysOpenAndDeleteTree) {
  std::error_code ec;
  // Tree and A are not created beforehand: create makes the missing parents on the way to Deep.
  ASSERT_TRUE(reg().create(base_ + "\\Tree\\A\\Deep", ec));
  ASSERT_TRUE(reg().create(base_ + "\\Tree\\B", ec));
  auto tree = reg().open(base_ + "\\Tree");
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->subkeys(), (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(tree->open("a\\deep", RegAccess::Read)) << "key names ignore case";
  EXPECT_FALSE(tree->open("C", RegAccess::Read));
  EXPECT_FALSE(reg().open(base_ + "\\Missing"));

  // A still contains Deep, so this removes a key that is not empty; its sibling B must survive.
  EXPECT_FALSE(reg().deleteTree(base_ + "\\Tree\\A"));
  EXPECT_FALSE(reg().open(base_ + "\\Tree\\A"));
  EXPECT_EQ(reg().open(base_ + "\\Tree")->subkeys(), std::vector<std::string>{"B"});
}

// The WSL distributions under a Lxss-shaped key: enumeration order, unreadable entries and Docker's skipped.
TEST_P(RegistryContract, WslDistributionsFromLxss) {
  const std::string lxss = base_ + "\\Lxss";
  std::error_code ec;
  struct Entry {
    std::string subkey;
    std::optional<RegValue> name;
  };
  // Docker's two names are matched whole and by exact case, so Docker-Desktop and docker-deskto
  // stay in the list. The entries with a number or no name sit in the middle to show that a bad
  // one is skipped without ending the enumeration.
  const Entry entries[] = {
      {"{0001}", RegValue::string("Ubuntu")},
      {"{0002}", RegValue::string("docker-desktop")},
      {"{0003}", RegValue::string("docker-desktop-data")},
      {"{0004}", RegValue::string("Docker-Desktop")},
      {"{0005}", RegValue::dword(7)},  // not a string
      {"{0006}", std::nullopt},        // no DistributionName
      {"{0007}", RegValue::string("Debian")},
      {"{0008}", RegValue::string("docker-deskto")},
  };
  for (const auto& e : entries) {
    auto key = reg().create(lxss + "\\" + e.subkey, ec);
    ASSERT_TRUE(key) << ec.message();
    if (e.name) {
      ASSERT_FALSE(key->setValue("DistributionName", *e.name));
    }
  }
  platform::System* system = &fake_;
  if (GetParam()) {
    system = &platform::hostSystem();
  } else {
    // Debian then drops out of the expected names while {0008} after it is still found. The real
    // registry run does not block the key, hence the two expected lists.
    fake_.memoryRegistry.makeUnopenable(lxss + "\\{0007}");  // as a key whose access is denied
  }
  std::vector<std::string> names;
  for (const auto& d : wslDistributions(*system, lxss)) names.push_back(d.name);
  if (GetParam()) {
    EXPECT_EQ(names, (std::vector<std::string>{"Ubuntu", "Docker-Desktop", "Debian", "docker-deskto"}));
    EXPECT_EQ(pathToUtf8(system->wslRoot(names.front())), "\\\\wsl.localhost\\Ubuntu");
  } else {
    EXPECT_EQ(names, (std::vector<std::string>{"Ubuntu", "Docker-Desktop", "docker-deskto"}));
  }
  EXPECT_TRUE(wslDistributions(*system, base_ + "\\NoSuchKey").empty());
}

#ifdef _WIN32
// Chosen through a macro because preprocessor directives inside a macro's arguments, here those of
// INSTANTIATE_TEST_SUITE_P, are undefined behaviour.
#define METERLY_REGISTRIES testing::Values(false, true)
#else
#define METERLY_REGISTRIES testing::Values(false)  // the real registry exists only on Windows
#endif
INSTANTIATE_TEST_SUITE_P(Registries, RegistryContract, METERLY_REGISTRIES,
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Real" : "Memory"; });

// Changes the environment of the whole test process. Windows takes the wide call so that UTF-8
// values survive whatever the code page; there an empty value removes the variable.
void setEnv(const char* name, const char* value) {
#ifdef _WIN32
  _wputenv_s(utf8ToWide(name).c_str(), utf8ToWide(value).c_str());
#else
  setenv(name, value, 1);
#endif
}

TEST(HostSystem, EnvironmentFoldersAndExecutable) {
  auto& system = platform::hostSystem();
  setEnv("METERLY_TEST_VALUE", "a\xC3\xA7\xC3\xA3o");
  EXPECT_EQ(system.env("METERLY_TEST_VALUE"), "a\xC3\xA7\xC3\xA3o");
  EXPECT_FALSE(system.env("METERLY_TEST_SURELY_UNSET_VARIABLE"));

  const auto profile = system.profileDir();
  ASSERT_TRUE(profile);
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_directory(*profile, ec)) << pathToUtf8(*profile);
  ASSERT_TRUE(system.roamingAppDataDir());

  const auto exe = system.executablePath();
  ASSERT_TRUE(exe);
  // Ties the test to the name of its own binary: renaming the core_tests target breaks it. The
  // stem leaves out .exe.
  EXPECT_EQ(exe->stem(), "core_tests");
  EXPECT_TRUE(std::filesystem::is_regular_file(*exe, ec));
}

#ifndef _WIN32
TEST(HostSystem, LinuxFoldersFollowHomeAndXdg) {
  auto& system = platform::hostSystem();
  const char* oldHome = std::getenv("HOME");
  // Copied before the first setEnv, since changing the environment may invalidate the pointer
  // getenv returned. The checks below are EXPECT and not ASSERT, so a failure still reaches the
  // lines that restore the values.
  const std::string savedHome = oldHome ? oldHome : "";
  const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
  const std::string savedXdg = oldXdg ? oldXdg : "";

  setEnv("HOME", "/home/ana");
  setEnv("XDG_CONFIG_HOME", "/srv/conf");
  EXPECT_EQ(system.profileDir(), std::filesystem::path("/home/ana"));
  EXPECT_EQ(system.roamingAppDataDir(), std::filesystem::path("/srv/conf"));
  setEnv("XDG_CONFIG_HOME", "relative/conf");  // not absolute: ignored
  EXPECT_EQ(system.roamingAppDataDir(), std::filesystem::path("/home/ana/.config"));
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(system.roamingAppDataDir(), std::filesystem::path("/home/ana/.config"));
  EXPECT_FALSE(system.registry().open(std::string(kLxssKey)));
  EXPECT_TRUE(wslDistributions(system).empty());

  setEnv("HOME", savedHome.c_str());
  // If the variable was absent at the start, the unsetenv above has already left it that way.
  if (oldXdg) setEnv("XDG_CONFIG_HOME", savedXdg.c_str());
}
#endif

}  // namespace
}  // namespace meterly
