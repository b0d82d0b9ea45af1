#include "logging/rotating_file_writer.h"

#include <algorithm>
#include <functional>
#include <iostream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "scoped_time_zone.h"
#include "temp_dir.h"

namespace logging {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ElementsAre;

class RotatingFileWriterTest : public testing::Test {
 protected:
  // Names in the directory other than the log file itself, sorted.
  std::vector<std::string> Backups() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (name != "vantrel.log") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string Log() { return test::ReadFile(file_); }

  static void MustWrite(RotatingFileWriter& writer, const std::string& bytes) {
    const auto error = writer.Write(bytes);
    ASSERT_FALSE(error.has_value()) << *error;
  }

  test::TempDir dir_;
  fs::path file_ = dir_.path() / "vantrel.log";
  FakeClock clock_;  // 2020-06-01 12:00:00 UTC
};

TEST_F(RotatingFileWriterTest, RotatesBeforeWriteThatWouldPassLimit) {
  RotatingFileWriter writer(file_, clock_, 100);
  MustWrite(writer, std::string(60, 'a'));
  MustWrite(writer, std::string(40, 'b'));  // exactly at the limit: still the same file
  EXPECT_EQ(Log().size(), 100u);
  EXPECT_TRUE(Backups().empty());

  clock_.Advance(1500ms);
  MustWrite(writer, "c");
  EXPECT_EQ(Log(), "c");
  EXPECT_THAT(Backups(), ElementsAre("vantrel-2020-06-01T12-00-01.500.log"));
  EXPECT_EQ(test::ReadFile(dir_.path() / Backups()[0]),
            std::string(60, 'a') + std::string(40, 'b'));
}

TEST_F(RotatingFileWriterTest, KeepsFiveNewestBackups) {
  // Older backups from an earlier run, and files that are not backups of this log.
  for (const char* name :
       {"vantrel-2019-01-01T00-00-00.000.log", "vantrel-2019-12-31T23-59-59.999.log",
        "vantrel-notes.log", "vantrel-2019-13-01T00-00-00.000.log",
        "other-2019-01-01T00-00-00.000.log", "vantrel-2019-01-01T00-00-00.000.txt"}) {
    test::WriteFile(dir_.path() / name, "old\n");
  }
  RotatingFileWriter writer(file_, clock_, 10);
  // The first write opens the file, each later one rotates: seven backups, of which the five
  // newest stay.
  for (int i = 0; i < 8; ++i) {
    clock_.Advance(1s);
    MustWrite(writer, "0123456789");
  }
  writer.WaitForCleanup();
  EXPECT_THAT(
      Backups(),
      ElementsAre("other-2019-01-01T00-00-00.000.log", "vantrel-2019-01-01T00-00-00.000.txt",
                  "vantrel-2019-13-01T00-00-00.000.log", "vantrel-2020-06-01T12-00-04.000.log",
                  "vantrel-2020-06-01T12-00-05.000.log", "vantrel-2020-06-01T12-00-06.000.log",
                  "vantrel-2020-06-01T12-00-07.000.log", "vantrel-2020-06-01T12-00-08.000.log",
                  "vantrel-notes.log"));
}

TEST_F(RotatingFileWriterTest, FirstOpenCleansUpOldBackups) {
  for (int i = 0; i < 7; ++i) {
    test::WriteFile(
        dir_.path() / ("vantrel-2019-01-0" + std::to_string(i + 1) + "T00-00-00.000.log"), "old\n");
  }
  RotatingFileWriter writer(file_, clock_);
  MustWrite(writer, "line\n");
  writer.WaitForCleanup();
  EXPECT_THAT(
      Backups(),
      ElementsAre("vantrel-2019-01-03T00-00-00.000.log", "vantrel-2019-01-04T00-00-00.000.log",
                  "vantrel-2019-01-05T00-00-00.000.log", "vantrel-2019-01-06T00-00-00.000.log",
                  "vantrel-2019-01-07T00-00-00.000.log"));
}

TEST_F(RotatingFileWriterTest, RefusesEntryLongerThanLimit) {
  RotatingFileWriter writer(file_, clock_, 100);
  EXPECT_TRUE(writer.Write(std::string(101, 'x')).has_value());
  EXPECT_FALSE(fs::exists(file_));
  MustWrite(writer, std::string(100, 'y'));
  EXPECT_TRUE(writer.Write(std::string(101, 'x')).has_value());
  EXPECT_EQ(Log(), std::string(100, 'y'));
  EXPECT_TRUE(Backups().empty());
}

struct ExistingCase {
  size_t existing;
  size_t write;
  bool rotated;
};

class ExistingFileTest : public RotatingFileWriterTest,
                         public testing::WithParamInterface<ExistingCase> {};

// An existing file is appended to only while it and the first entry stay below the limit.
TEST_P(ExistingFileTest, AppendsOrRotatesOnOpen) {
  const ExistingCase& c = GetParam();
  test::WriteFile(file_, std::string(c.existing, 'o'));
  RotatingFileWriter writer(file_, clock_, 100);
  MustWrite(writer, std::string(c.write, 'n'));
  if (c.rotated) {
    EXPECT_EQ(Log(), std::string(c.write, 'n'));
    EXPECT_THAT(Backups(), ElementsAre("vantrel-2020-06-01T12-00-00.000.log"));
  } else {
    EXPECT_EQ(Log(), std::string(c.existing, 'o') + std::string(c.write, 'n'));
    EXPECT_TRUE(Backups().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ExistingFileTest,
                         testing::Values(ExistingCase{50, 10, false}, ExistingCase{94, 5, false},
                                         ExistingCase{95, 5, true}, ExistingCase{100, 1, true}));

TEST_F(RotatingFileWriterTest, CreatesMissingDirectoryOnFirstWrite) {
  const fs::path nested = dir_.path() / "gone" / "log" / "vantrel.log";
  RotatingFileWriter writer(nested, clock_);
  EXPECT_FALSE(fs::exists(nested.parent_path()));
  MustWrite(writer, "line\n");
  EXPECT_EQ(test::ReadFile(nested), "line\n");
}

#ifndef _WIN32
// Whatever the umask, the log directory is the owner's and the files are readable, not writable,
// by others.
TEST_F(RotatingFileWriterTest, ModesDoNotDependOnTheUmask) {
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    const fs::path log = dir_.path() / ("umask" + std::to_string(mask)) / "log" / "vantrel.log";
    const mode_t old = ::umask(mask);
    {
      RotatingFileWriter writer(log, clock_, 4);
      MustWrite(writer, "aaaa");
      MustWrite(writer, "b");  // rotates: the new file is created the same way
    }
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(log.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u & ~mask);
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
  }
}
#endif

// Something planted under the log's name is never written through: whatever it points to stays
// as it was, and the entries go to a new file of the writer's own.
TEST_F(RotatingFileWriterTest, PlantedLogNameIsSetAsideNotFollowed) {
  const fs::path victim = dir_.path() / "victim.txt";
  const struct {
    const char* name;
    std::function<bool(const fs::path&)> plant;  // false: cannot be made here
  } cases[] = {
      {"symbolic link", [&](const fs::path& at) { return test::MakeSymlink(victim, at); }},
      {"dangling symbolic link",
       [&](const fs::path& at) { return test::MakeSymlink(dir_.path() / "nothing-here", at); }},
      {"hard link",
       [&](const fs::path& at) {
         std::error_code ec;
         fs::create_hard_link(victim, at, ec);
         return !ec;
       }},
      {"directory", [&](const fs::path& at) { return fs::create_directory(at); }},
#ifndef _WIN32
      {"named pipe", [&](const fs::path& at) { return ::mkfifo(at.c_str(), 0666) == 0; }},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_.path());
    fs::create_directories(dir_.path());
    test::WriteFile(victim, "precious\n");
    if (!c.plant(file_)) {
#ifdef _WIN32
      std::cout << "[   NOTE   ] no " << c.name << " can be made here\n";
      continue;  // links need rights that Windows may not grant, and Wine makes none
#else
      ADD_FAILURE() << "could not plant a " << c.name;
      continue;
#endif
    }
    {
      RotatingFileWriter writer(file_, clock_);
      MustWrite(writer, "line\n");
      MustWrite(writer, "more\n");
    }
    EXPECT_EQ(test::ReadFile(victim), "precious\n");
    EXPECT_FALSE(fs::exists(dir_.path() / "nothing-here"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file_)));
    EXPECT_EQ(Log(), "line\nmore\n");
  }
}

// A log directory that is itself a link would take the log, its backups and their clean-up
// elsewhere: nothing is written through it, and each write says why; once a real directory
// stands there, the log is written again.
TEST_F(RotatingFileWriterTest, ALogDirectoryThatIsALinkIsNotWrittenThrough) {
  const fs::path elsewhere = dir_.path() / "elsewhere";
  const fs::path logDir = dir_.path() / "log";
  fs::create_directories(elsewhere);
  // Backup look-alikes there, the older of which a clean-up through the link would delete.
  test::WriteFile(elsewhere / "vantrel-2020-01-01T00-00-00.000.log", "old\n");
  test::WriteFile(elsewhere / "vantrel-2020-01-02T00-00-00.000.log", "old\n");
  if (!test::MakeSymlink(elsewhere, logDir)) {
#ifdef _WIN32
    std::cout << "[   NOTE   ] no directory link can be made here\n";
    return;
#else
    FAIL() << "could not make the link";
#endif
  }
  {
    RotatingFileWriter writer(logDir / "vantrel.log", clock_, 100, 1);
    for (int i = 0; i < 3; ++i) {
      const auto error = writer.Write(std::string(60, 'x') + "\n");
      ASSERT_TRUE(error.has_value());
      EXPECT_THAT(*error, testing::HasSubstr("is a link"));
    }
    EXPECT_TRUE(CreatePrivateDirectory(logDir).has_value());
    writer.WaitForCleanup();
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(elsewhere))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("vantrel-2020-01-01T00-00-00.000.log",
                                 "vantrel-2020-01-02T00-00-00.000.log"));

  fs::remove(logDir);
  fs::create_directory(logDir);
  RotatingFileWriter writer(logDir / "vantrel.log", clock_);
  MustWrite(writer, "line\n");
  EXPECT_EQ(test::ReadFile(logDir / "vantrel.log"), "line\n");
}

// Look-alikes of backups that this writer cannot have made (links, and on POSIX files of another
// user) are neither counted nor deleted: they cannot push real backups out.
TEST_F(RotatingFileWriterTest, PlantedBackupLookAlikesDeleteNoRealBackup) {
  const fs::path victim = dir_.path() / "victim.txt";
  test::WriteFile(victim, "precious\n");
  std::vector<std::string> planted;
  for (int i = 0; i < 5; ++i) {
    const std::string name = "vantrel-2099-01-0" + std::to_string(i + 1) + "T00-00-00.000.log";
    std::error_code ec;
    if (i < 2) {
      if (!test::MakeSymlink(victim, dir_.path() / name)) continue;
    } else if (i == 2) {
      fs::create_hard_link(victim, dir_.path() / name, ec);
    } else {
      test::WriteFile(dir_.path() / name, "stranger's\n");
      // Only root can give a file away; Windows has no owner check (the folder's ACL keeps
      // strangers out).
      bool given_away = false;
#ifndef _WIN32
      given_away = ::geteuid() == 0 && ::chown((dir_.path() / name).c_str(), 65534, 65534) == 0;
#endif
      if (!given_away) fs::remove(dir_.path() / name, ec);
      if (!given_away) continue;
    }
    if (ec) continue;
    planted.push_back(name);
  }
  {
    RotatingFileWriter writer(file_, clock_, 10, 2);
    for (int i = 0; i < 4; ++i) {
      clock_.Advance(1s);
      MustWrite(writer, "0123456789");
    }
    writer.WaitForCleanup();
  }
  // Three rotations; the two newest real backups stay, next to every look-alike.
  std::vector<std::string> expected = planted;
  expected.push_back("vantrel-2020-06-01T12-00-03.000.log");
  expected.push_back("vantrel-2020-06-01T12-00-04.000.log");
  expected.push_back("victim.txt");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Backups(), expected);
  EXPECT_EQ(test::ReadFile(victim), "precious\n");
}

TEST_F(RotatingFileWriterTest, RotationsWithinOneMillisecondKeepEveryBackup) {
  RotatingFileWriter writer(file_, clock_, 4, 0);
  for (const char* entry : {"aaaa", "bbbb", "cccc", "dddd"})
    MustWrite(writer, entry);
  EXPECT_THAT(Backups(), ElementsAre("vantrel-2020-06-01T12-00-00.000.log",
                                     "vantrel-2020-06-01T12-00-00.001.log",
                                     "vantrel-2020-06-01T12-00-00.002.log"));
  std::string all;
  for (const std::string& name : Backups())
    all += test::ReadFile(dir_.path() / name);
  EXPECT_EQ(all + Log(), "aaaabbbbccccdddd");
}

#ifndef _WIN32
TEST_F(RotatingFileWriterTest, BackupNameUsesUtcForLocalClock) {
  test::ScopedTimeZone zone(test::kBerlin);
  clock_.Set(clock_.Now().ToLocal());
  RotatingFileWriter writer(file_, clock_, 4);
  MustWrite(writer, "aaaa");
  MustWrite(writer, "b");
  EXPECT_THAT(Backups(), ElementsAre("vantrel-2020-06-01T12-00-00.000.log"));
}
#endif

}  // namespace
}  // namespace logging
