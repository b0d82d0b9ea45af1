// Crash-safe files in an owner-only folder: writes that replace in one step, reads that refuse
// anything but a plain file of a bounded size, listings that tell links and folders apart.

#include "storage/durable_file.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace storage {
namespace {

namespace fs = std::filesystem;

class DurableFileTest : public ::testing::Test {
 protected:
  DurableFileTest() {
    root_ = fs::temp_directory_path() /
            ("durable_file_test_" +
             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(root_);
    folder_ = root_ / "spool";
  }
  ~DurableFileTest() override { fs::remove_all(root_); }

  std::string Entries(bool plainOnly) {
    auto listed = ListFolder(folder_);
    EXPECT_TRUE(listed.ok());
    std::vector<std::string> names;
    for (const FolderEntry& entry : *listed) {
      if (!plainOnly || entry.plain) names.push_back(entry.name);
    }
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const std::string& name : names)
      joined += name + ";";
    return joined;
  }

  fs::path root_;
  fs::path folder_;
};

TEST_F(DurableFileTest, WritesReplaceInOneStepAndLeaveNoTemporary) {
  ASSERT_TRUE(CreatePrivateFolder(folder_).ok());
  ASSERT_TRUE(CreatePrivateFolder(folder_).ok());  // an existing folder is fine
  ASSERT_TRUE(WriteDurably(folder_ / "a.chunk", "first").ok());
  ASSERT_TRUE(WriteDurably(folder_ / "a.chunk", "second, longer").ok());
  auto read = ReadPlainFile(folder_ / "a.chunk", 1024);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(*read, "second, longer");
  EXPECT_EQ(Entries(false), "a.chunk;");

  ASSERT_TRUE(RenameDurably(folder_ / "a.chunk", folder_ / "b.chunk").ok());
  EXPECT_EQ(Entries(true), "b.chunk;");
  ASSERT_TRUE(RemoveFile(folder_ / "b.chunk").ok());
  ASSERT_TRUE(RemoveFile(folder_ / "b.chunk").ok());  // missing is no error
  EXPECT_EQ(Entries(false), "");
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
}

TEST_F(DurableFileTest, ReadsOnlyPlainFilesWithinTheirBound) {
  ASSERT_TRUE(CreatePrivateFolder(folder_).ok());
  ASSERT_TRUE(WriteDurably(folder_ / "big", std::string(100, 'x')).ok());
  EXPECT_FALSE(ReadPlainFile(folder_ / "big", 99).ok());
  EXPECT_TRUE(ReadPlainFile(folder_ / "big", 100).ok());
  EXPECT_FALSE(ReadPlainFile(folder_ / "missing", 100).ok());
  fs::create_directory(folder_ / "sub");
  EXPECT_FALSE(ReadPlainFile(folder_ / "sub", 100).ok());
  EXPECT_EQ(Entries(true), "big;");
  EXPECT_EQ(Entries(false), "big;sub;");
}

#ifndef _WIN32
// A link or a pipe under a name is never read through (a pipe would block for ever), written
// through, or taken for the folder.
TEST_F(DurableFileTest, LinksAndPipesAreNeverFollowed) {
  ASSERT_TRUE(CreatePrivateFolder(folder_).ok());
  std::ofstream(root_ / "target") << "outside";
  fs::create_symlink(root_ / "target", folder_ / "link");
  ASSERT_EQ(::mkfifo((folder_ / "pipe").c_str(), 0600), 0);
  EXPECT_FALSE(ReadPlainFile(folder_ / "link", 100).ok());
  EXPECT_FALSE(ReadPlainFile(folder_ / "pipe", 100).ok());
  EXPECT_EQ(Entries(true), "");

  ASSERT_TRUE(WriteDurably(folder_ / "link", "replaced").ok());
  EXPECT_FALSE(fs::is_symlink(folder_ / "link"));
  std::ifstream target(root_ / "target");
  std::string outside;
  std::getline(target, outside);
  EXPECT_EQ(outside, "outside");

  fs::create_directory(root_ / "elsewhere");
  fs::create_directory_symlink(root_ / "elsewhere", root_ / "linked");
  EXPECT_FALSE(CreatePrivateFolder(root_ / "linked").ok());
}
#endif

}  // namespace
}  // namespace storage
