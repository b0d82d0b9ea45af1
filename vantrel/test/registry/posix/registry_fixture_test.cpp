/*
 * Checks the platform's RegistryReader against a folder tree of JSON files that takes the place of
 * the Windows registry. The fixture points VANTREL_PLATFORM_ROOT at a temporary folder; below
 * registry/HKEY_LOCAL_MACHINE the parts of a key path are folders, and the last part is a .json
 * file whose members are the key's values. Tests write such files, open the key by its backslash
 * path, and compare the values or the Windows error codes that come back.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "registry/registry_reader.h"

namespace vantrel::registry {
namespace {

namespace fs = std::filesystem;

// System error codes of Windows, which the reader has to report on this platform too:
// ERROR_FILE_NOT_FOUND and ERROR_UNSUPPORTED_TYPE.
constexpr int64_t kFileNotFound = 2;
constexpr int64_t kUnsupportedType = 1630;

class RegistryFixtureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() /
            ("vantrel-registry-" +
             std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // A run that died before TearDown leaves its folder behind, and its old keys would be found by
    // tests that expect none.
    fs::remove_all(base_);
    // One level below base_, so that a test can put files outside the root that TearDown still
    // removes.
    root_ = base_ / "root";
    fs::create_directories(root_ / "registry/HKEY_LOCAL_MACHINE");
    setenv("VANTREL_PLATFORM_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("VANTREL_PLATFORM_ROOT");
    fs::remove_all(base_);
  }

  // Creates the parent folders first, because ofstream does not. The stream is a temporary, so the
  // file is flushed and closed when the statement ends and a reader sees it whole.
  static void Write(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << content;
  }
  // Takes the key path with forward slashes and without the extension: "SOFTWARE/Citrix" becomes
  // SOFTWARE/Citrix.json under HKEY_LOCAL_MACHINE.
  void WriteKey(const std::string& folders, const std::string& json) {
    Write(root_ / "registry/HKEY_LOCAL_MACHINE" / (folders + ".json"), json);
  }

  fs::path base_;
  fs::path root_;
  // Made with the fixture, before SetUp sets the variable, so the tests pass only if the reader
  // looks up the root when a key is opened.
  std::unique_ptr<RegistryReader> reader_ = NewPlatformRegistryReader();
};

TEST_F(RegistryFixtureTest, ReadsStringValuesOfAKey) {
  WriteKey("SOFTWARE/Citrix/Ica/Session/-1/Connection", R"({
      "ClientName": "laptop-7", "UserName": "zoë",
      "Expand": {"type": "REG_EXPAND_SZ", "value": "%SystemRoot%\\x"},
      "Typed": {"type": "REG_SZ", "value": "plain"},
      "Cut": "ab\u0000cd", "Count": {"type": "REG_DWORD", "value": 5},
      "NumberType": {"type": 1, "value": "x"}, "NoType": {"value": "x"},
      "NumberValue": {"type": "REG_SZ", "value": 7}, "List": ["x"]})");

  auto key = reader_->OpenKey("SOFTWARE\\Citrix\\Ica\\Session\\-1\\Connection");
  ASSERT_TRUE(key.ok()) << key.error().message;
  // The first * takes the pointer out of the Expected, the second the key it owns; k is valid only
  // as long as key is.
  auto& k = **key;

  EXPECT_EQ(k.ReadString("ClientName").value(), "laptop-7");
  EXPECT_EQ(k.ReadString("UserName").value(), "zoë");
  EXPECT_EQ(k.ReadString("username").value(), "zoë");            // value names ignore letter case
  EXPECT_EQ(k.ReadString("Expand").value(), "%SystemRoot%\\x");  // not expanded
  EXPECT_EQ(k.ReadString("Typed").value(), "plain");
  EXPECT_EQ(k.ReadString("Cut").value(), "ab");  // up to the first NUL

  auto missing = k.ReadString("PublishedName");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, kFileNotFound);
  // Data of other types, and typed values the file spells wrongly, read as unsupported.
  for (const char* name : {"Count", "NumberType", "NoType", "NumberValue", "List"}) {
    // These names do exist, so the answer must differ from the not-found code of PublishedName
    // above.
    auto other = k.ReadString(name);
    ASSERT_FALSE(other.ok()) << name;
    EXPECT_EQ(other.error().code, kUnsupportedType) << name;
  }
}

TEST_F(RegistryFixtureTest, KeyPathsIgnoreLetterCase) {
  WriteKey("SOFTWARE/Citrix/Ica/Session/5/Connection", R"({"UserName": "u"})");
  // File names on Linux distinguish case, so the reader has to match each part of the path itself.
  auto key = reader_->OpenKey("software\\CITRIX\\Ica\\Session\\5\\connection");
  ASSERT_TRUE(key.ok()) << key.error().message;
  EXPECT_EQ((*key)->ReadString("UserName").value(), "u");
}

TEST_F(RegistryFixtureTest, MissingKeysAndEscapingPathsFailAsNotFound) {
  WriteKey("SOFTWARE/Citrix/Ica/Session/5/Connection", R"({"UserName": "u"})");
  // Keys waiting outside the tree, and one inside reached through "..".
  Write(base_ / "Outside.json", R"({"UserName": "outside"})");
  // From HKEY_LOCAL_MACHINE, "..\Outside" would lead to this file and "..\..\..\Outside" to the
  // one in base_. Because the files exist, only a refusal of the path can give not found.
  Write(root_ / "registry/Outside.json", R"({"UserName": "outside"})");
  Write(root_ / "registry/HKEY_LOCAL_MACHINE/SOFTWARE/Outside.json", R"({"UserName": "x"})");

  // Apart from the first, a plain absent key, these are malformed paths: dot parts, forward
  // slashes, empty parts, a trailing separator, and absolute paths, which would replace the root
  // if simply appended with the path operator /.
  for (const std::string& path : std::vector<std::string>{
           "SOFTWARE\\Citrix\\Ica\\Session\\6\\Connection", "..\\Outside", "..\\..\\..\\Outside",
           "SOFTWARE\\Citrix\\..\\Outside", "SOFTWARE\\.\\Outside", "SOFTWARE/../Outside",
           "/tmp/Outside", base_.string() + "/Outside", "SOFTWARE\\Citrix\\Ica\\Session\\5\\..",
           "SOFTWARE\\\\Outside", "", "SOFTWARE\\Outside\\"}) {
    auto key = reader_->OpenKey(path);
    ASSERT_FALSE(key.ok()) << path;
    EXPECT_EQ(key.error().code, kFileNotFound) << path;
    EXPECT_EQ(key.error().message, "The system cannot find the file specified.") << path;
  }
}

TEST_F(RegistryFixtureTest, AKeyWithOnlySubKeysOpensWithoutValues) {
  WriteKey("SOFTWARE/Citrix/Ica/Session/5/Connection", R"({"UserName": "u"})");
  // There is a folder Citrix but no Citrix.json. In the Windows registry such a parent key exists
  // as well, so opening it succeeds and only reading a value fails.
  auto key = reader_->OpenKey("SOFTWARE\\Citrix");
  ASSERT_TRUE(key.ok()) << key.error().message;
  EXPECT_EQ((*key)->ReadString("UserName").error().code, kFileNotFound);
}

TEST_F(RegistryFixtureTest, ReadsTheFileAfreshOnEveryOpen) {
  const std::string path = "SOFTWARE\\Citrix\\Ica\\Session\\5\\Connection";
  // Opened once before the file exists, so that a remembered failure would be noticed as well as a
  // remembered value.
  EXPECT_FALSE(reader_->OpenKey(path).ok());
  WriteKey("SOFTWARE/Citrix/Ica/Session/5/Connection", R"({"UserName": "first"})");
  EXPECT_EQ(reader_->OpenKey(path).value()->ReadString("UserName").value(), "first");
  WriteKey("SOFTWARE/Citrix/Ica/Session/5/Connection", R"({"UserName": "second"})");
  EXPECT_EQ(reader_->OpenKey(path).value()->ReadString("UserName").value(), "second");
}

}  // namespace
}  // namespace vantrel::registry
