/*
 * Exercises the registry as a text file under the user's config folder, both by storing values
 * through keys and by reading a file written by hand. The fixture points XDG_CONFIG_HOME at a
 * scratch folder before a test body runs and puts the old setting back afterwards, so keys must be
 * opened inside the test. The last test needs no folder, since it only maps root names to values.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

// Points the registry at a scratch config folder for one test.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart, and remove_all clears what
    // an earlier run with the same id may have left.
    folder_ = std::filesystem::temp_directory_path() / ("brisel_registry_" + std::to_string(getpid()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    const char* old = getenv("XDG_CONFIG_HOME");
    // The text is copied because the setenv below may invalidate the pointer from getenv. An empty
    // saved_ means the variable was unset, which differs from set to an empty text.
    if (old != nullptr) saved_ = old;
    setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    std::filesystem::remove_all(folder_);
  }
  std::filesystem::path folder_;
  std::optional<std::string> saved_;
};

TEST_F(RegistryTest, ValuesPersistInTheUsersFileAndMatchWithoutCase) {
  EXPECT_EQ(platform::GetRegistryFilePath(), (folder_ / "brisel" / "registry").string());
  // Without the third argument a missing key is not created, so Open gives null.
  EXPECT_EQ(platform::RegistryKey::Open(platform::RegistryRoot::CurrentUser, "Software\\Game"), nullptr);
  {
    auto key = platform::RegistryKey::Open(platform::RegistryRoot::CurrentUser, "Software\\Game", true);
    ASSERT_NE(key, nullptr);
    // Texts with the characters the file format escapes come back unchanged.
    EXPECT_TRUE(key->SetString("Path", "C:\\a=b]\nc \xE8\xA1\xA8"));
    // Above 2147483647 but within 32 unsigned bits, so storing or parsing it as a signed number
    // would show.
    EXPECT_TRUE(key->SetNumber("Count", 4000000000u));
    EXPECT_TRUE(key->SetString("path", "/home/x"));  // replaces "Path"
  }
  ASSERT_TRUE(std::filesystem::exists(folder_ / "brisel" / "registry"));
  // Opened by another spelling, with a forward slash and changed case, after the first key has
  // gone out of scope.
  auto key = platform::RegistryKey::Open(platform::RegistryRoot::CurrentUser, "software/GAME");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->GetString("PATH"), std::optional<std::string>("/home/x"));
  EXPECT_EQ(key->GetNumber("count"), std::optional<uint32_t>(4000000000u));
  EXPECT_EQ(key->GetString("Count"), std::nullopt);  // a number is no string
  EXPECT_EQ(key->GetNumber("Path"), std::nullopt);
  EXPECT_EQ(key->GetString("Missing"), std::nullopt);
  EXPECT_TRUE(key->SetString("Escaped", "a\\b=c]\nd"));
  EXPECT_EQ(key->GetString("escaped"), std::optional<std::string>("a\\b=c]\nd"));
  EXPECT_TRUE(key->DeleteValue("Escaped"));
  // The value is already gone, so a second delete reports false.
  EXPECT_FALSE(key->DeleteValue("Escaped"));
  EXPECT_EQ(key->GetString("Escaped"), std::nullopt);
  // A parent of a stored key exists; another root does not share it.
  EXPECT_NE(platform::RegistryKey::Open(platform::RegistryRoot::CurrentUser, "Software"), nullptr);
  EXPECT_EQ(platform::RegistryKey::Open(platform::RegistryRoot::LocalMachine, "Software\\Game"), nullptr);
  // "Soft" is only the beginning of the text "Software", not a whole path component, so it names
  // no key.
  EXPECT_EQ(platform::RegistryKey::Open(platform::RegistryRoot::CurrentUser, "Soft"), nullptr);
}

TEST_F(RegistryTest, DamagedLinesAreSkippedAndShellFoldersAnswerFromXdg) {
  std::filesystem::create_directories(folder_ / "brisel");
  // The first line stands before any section, "bad line" has no equals sign, v has an unknown type
  // letter and n has a letter after its digits. None may stop the good line from being read, and n
  // must not come back as 12.
  std::ofstream(folder_ / "brisel" / "registry")
      << "orphan=s:x\n[HKEY_USERS\\K]\nbad line\nv=q:1\nn=d:12x\ngood=s:yes\n";
  auto key = platform::RegistryKey::Open(platform::RegistryRoot::Users, "K");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->GetString("good"), std::optional<std::string>("yes"));
  EXPECT_EQ(key->GetString("v"), std::nullopt);
  EXPECT_EQ(key->GetNumber("n"), std::nullopt);

  setenv("XDG_DATA_HOME", "/data/home", 1);
  auto shell = platform::RegistryKey::Open(platform::RegistryRoot::CurrentUser,
                                           "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders");
  // The hand-written file has no such section and creation was not asked for, yet the key opens.
  ASSERT_NE(shell, nullptr);
  EXPECT_EQ(shell->GetString("AppData"), std::optional<std::string>("/data/home"));
  // A value the user stored wins over the default.
  EXPECT_TRUE(shell->SetString("AppData", "/mine"));
  EXPECT_EQ(shell->GetString("appdata"), std::optional<std::string>("/mine"));
  // TearDown does not touch this variable, so it is cleared here to keep later tests from seeing
  // /data/home.
  unsetenv("XDG_DATA_HOME");
}

TEST(RegistryRoots, PredefinedNamesIgnoreCase) {
  EXPECT_EQ(platform::FindRegistryRoot("hkey_local_machine"), platform::RegistryRoot::LocalMachine);
  EXPECT_EQ(platform::FindRegistryRoot("HKEY_DYN_DATA"), platform::RegistryRoot::DynData);
  // Only full names count; the common abbreviation is refused.
  EXPECT_EQ(platform::FindRegistryRoot("HKLM"), std::nullopt);
  EXPECT_EQ(platform::FindRegistryRoot(""), std::nullopt);
}

}  // namespace
