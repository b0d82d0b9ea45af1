// The spool on disk: chunks written and read back across a restart, merged per session, bad files
// set aside and counted, the bounds dropping the oldest first, and a folder that cannot be used.

#include "sending/spool.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logging/clock.h"
#include "logging/memory_logger.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace orvane::core {
namespace {

namespace fs = std::filesystem;
using std::chrono::minutes;
using std::chrono::seconds;

class SpoolTest : public ::testing::Test {
 protected:
  SpoolTest() {
    dir_ = fs::temp_directory_path() /
           ("spool_test_" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    options_.directory = dir_ / "spool";
  }
  ~SpoolTest() override { fs::remove_all(dir_); }

  // A new spool over the folder, as a new run would make it.
  std::unique_ptr<Spool> Open() {
    auto spool = std::make_unique<Spool>(log_, options_, clock_, counters_);
    spool->Open();
    return spool;
  }
  // A chunk of `session`'s records "a", "b", ...: `records` of them, each `size` bytes long.
  static Chunk ChunkOf(const std::string& session, int records, size_t size = 8) {
    Chunk chunk;
    chunk.prefixHead = "vv=3&ap=app&vi=" + session;
    chunk.prefixTail = "tv=1&mp=1";
    chunk.pathAndQuery = "/mbeacon?type=m&srvid=1";
    chunk.clientIP = "10.0.0.1";
    for (int i = 0; i < records; ++i) {
      std::string record = session;
      record.resize(size, static_cast<char>('a' + i % 26));
      chunk.records += '&';
      chunk.records += record;
    }
    chunk.recordCount = records;
    return chunk;
  }
  std::vector<std::string> Names(const fs::path& folder) const {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (!entry.is_directory()) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  SendingSummary Counts() const { return counters_->Snapshot(0); }

  fs::path dir_;
  SpoolOptions options_;
  logging::FakeClock clock_{logging::Time::Utc(logging::Time::Instant(seconds(1'700'000'000)))};
  std::shared_ptr<logging::MemoryLogger> log_ = std::make_shared<logging::MemoryLogger>();
  std::shared_ptr<SendingCounters> counters_ = std::make_shared<SendingCounters>();
};

TEST_F(SpoolTest, AChunkWrittenInOneRunIsReadBackInTheNextWithItsMark) {
  {
    auto spool = Open();
    ASSERT_TRUE(spool->usable());
    Chunk chunk = ChunkOf("s1", 3);
    chunk.tries = 2;
    chunk.mayBeOnServer = true;
    ASSERT_TRUE(spool->Write(chunk));
    spool->Close();
  }
  EXPECT_EQ(Counts().Spooled, 3u);
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat(options_.directory.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif

  auto spool = Open();
  EXPECT_EQ(Counts().RecoveredFromSpool, 3u);
  auto taken = spool->TakeOldest(1 << 20);
  ASSERT_TRUE(taken.has_value());
  const Chunk want = ChunkOf("s1", 3);
  EXPECT_EQ(taken->chunk.records, want.records);
  EXPECT_EQ(taken->chunk.recordCount, 3);
  EXPECT_EQ(taken->chunk.prefixHead, want.prefixHead);
  EXPECT_EQ(taken->chunk.prefixTail, want.prefixTail);
  EXPECT_EQ(taken->chunk.pathAndQuery, want.pathAndQuery);
  EXPECT_EQ(taken->chunk.clientIP, want.clientIP);
  EXPECT_EQ(taken->chunk.tries, 2);
  EXPECT_TRUE(taken->chunk.mayBeOnServer);
  // Out for delivery: not handed out twice.
  EXPECT_FALSE(spool->TakeOldest(1 << 20).has_value());
  spool->Remove(*taken);
  EXPECT_TRUE(spool->empty());
  EXPECT_TRUE(Names(options_.directory).empty());
}

TEST_F(SpoolTest, ChunksOfOneSessionGoOutTogetherOldestFirstWithinTheLimit) {
  auto spool = Open();
  for (const char* session : {"s1", "s2", "s1", "s1"}) {
    ASSERT_TRUE(spool->Write(ChunkOf(session, 2)));
    clock_.Advance(seconds(1));
  }
  EXPECT_EQ(spool->sessionCount(), 2u);
  // Room for two chunks' records (2 x 18 bytes), not three.
  auto first = spool->TakeOldest(40);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->files.size(), 2u);
  EXPECT_EQ(first->chunk.recordCount, 4);
  EXPECT_EQ(first->chunk.records, ChunkOf("s1", 2).records + ChunkOf("s1", 2).records);
  spool->Remove(*first);
  auto second = spool->TakeOldest(40);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->chunk.prefixHead, ChunkOf("s2", 1).prefixHead);
  // A first chunk larger than the limit still goes, alone.
  spool->Release(*second);
  auto alone = spool->TakeOldest(1);
  ASSERT_TRUE(alone.has_value());
  EXPECT_EQ(alone->files.size(), 1u);
}

// A file that cannot be read back is set aside, logged and counted by the records its name
// names; the next one still goes out.
TEST_F(SpoolTest, ABadFileIsSetAsideAndCountedAndTheNextGoesOut) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> spoil;
    uint64_t counted;
  };
  const auto overwrite = [](size_t offset) {
    return [offset](const fs::path& file) {
      std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
      f.seekg(static_cast<std::streamoff>(offset));
      const char c = static_cast<char>(f.get());
      f.seekp(static_cast<std::streamoff>(offset));
      f.put(static_cast<char>(c ^ 0x5a));
    };
  };
  const std::vector<Case> cases = {
      {"truncated", [](const fs::path& file) { fs::resize_file(file, fs::file_size(file) - 9); },
       5},
      {"header changed", overwrite(10), 5},
      {"records changed",
       [overwrite](const fs::path& file) { overwrite(fs::file_size(file) - 12)(file); }, 5},
      {"other version", overwrite(4), 5},
      {"empty", [](const fs::path& file) { fs::resize_file(file, 0); }, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(options_.directory);
    counters_ = std::make_shared<SendingCounters>();
    {
      auto spool = Open();
      ASSERT_TRUE(spool->Write(ChunkOf("bad", 5)));
      clock_.Advance(seconds(1));
      ASSERT_TRUE(spool->Write(ChunkOf("good", 2)));
    }
    c.spoil(options_.directory / Names(options_.directory).front());
    auto spool = Open();
    auto taken = spool->TakeOldest(1 << 20);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->chunk.prefixHead, ChunkOf("good", 1).prefixHead);
    EXPECT_EQ(Counts().DroppedSpoolCorrupt, c.counted);
    EXPECT_EQ(Names(options_.directory / "corrupt").size(), 1u);
    EXPECT_TRUE(log_->Contains("Set aside a spool file that cannot be read"));
  }
}

#ifndef _WIN32
// A link is never followed (links need rights on Windows; the storage tests cover them there).
TEST_F(SpoolTest, ForeignNamesAndCutShortWritesAreNotTakenForChunks) {
  fs::create_directories(options_.directory);
  std::ofstream(options_.directory / "watchers.memory") << "the application's own";
  std::ofstream(options_.directory / "notes.chunk") << "hello";
  std::ofstream(options_.directory / ".0000000000001-000001-0-1-n.chunk.77.1.tmp") << "half";
  fs::create_symlink("/etc/passwd",
                     options_.directory / "1700000000000-000009-00000000000000aa-3-n.chunk");
  auto spool = Open();
  EXPECT_TRUE(spool->usable());
  EXPECT_TRUE(spool->empty());
  EXPECT_EQ(Counts().RecoveredFromSpool, 0u);
  // The foreign file is set aside, the temporary removed, the link left alone and not followed.
  EXPECT_EQ(Names(options_.directory / "corrupt"), std::vector<std::string>{"notes.chunk"});
  EXPECT_EQ(Names(options_.directory),
            (std::vector<std::string>{"1700000000000-000009-00000000000000aa-3-n.chunk",
                                      "watchers.memory"}));
  EXPECT_TRUE(fs::is_symlink(options_.directory / Names(options_.directory).front()));
}

#endif

// The bounds drop the oldest files first, counted by reason; the agent is never held up.
TEST_F(SpoolTest, BoundsDropTheOldestFirst) {
  struct Case {
    const char* name;
    int64_t maxBytes;
    int64_t maxFiles;
    std::chrono::nanoseconds advance;
    size_t kept;
    uint64_t full;
    uint64_t tooOld;
  };
  const int64_t oneFile = [&] {
    auto file = EncodeSpoolFile(ChunkOf("s1", 2));
    return static_cast<int64_t>(file->size());
  }();
  for (const Case& c : {Case{"bytes", oneFile * 2, 100, seconds(0), 2, 4, 0},
                        Case{"files", 1 << 20, 3, seconds(0), 3, 2, 0},
                        Case{"age", 1 << 20, 100, minutes(106), 0, 0, 8}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(options_.directory);
    counters_ = std::make_shared<SendingCounters>();
    options_.maxBytes = c.maxBytes;
    options_.maxFiles = c.maxFiles;
    auto spool = Open();
    std::vector<std::string> sessions = {"s1", "s2", "s3", "s4"};
    for (const std::string& session : sessions) {
      ASSERT_TRUE(spool->Write(ChunkOf(session, 2)));
      clock_.Advance(seconds(1));
    }
    clock_.Advance(c.advance);
    spool->EnforceBounds();
    EXPECT_EQ(spool->fileCount(), c.kept);
    EXPECT_EQ(Counts().DroppedSpoolFull, c.full);
    EXPECT_EQ(Counts().DroppedSpoolTooOld, c.tooOld);
    if (c.kept > 0) {
      auto taken = spool->TakeOldest(1 << 20);
      ASSERT_TRUE(taken.has_value());
      EXPECT_EQ(taken->chunk.prefixHead, ChunkOf(sessions[4 - c.kept], 1).prefixHead);
    }
  }
}

TEST_F(SpoolTest, AFolderThatCannotBeUsedIsLoggedOnceAndRefusesWrites) {
  fs::create_directories(dir_);
  std::ofstream(options_.directory) << "a file where the folder should be";
  auto spool = Open();
  EXPECT_FALSE(spool->usable());
  EXPECT_FALSE(spool->Write(ChunkOf("s", 1)));
  EXPECT_EQ(log_->FindAll("Could not use the spool folder, what the backend does not take waits "
                          "in memory")
                .size(),
            1u);
}

// A folder that lists but takes no changes would hand out what it holds at every start: it is
// not read, and its files wait for a run that can use it. Something standing at the probe's name
// stands in for a read-only folder, which the superuser the tests may run as could still write.
TEST_F(SpoolTest, AFolderThatTakesNoChangesIsNotReadAndKeepsItsFiles) {
  {
    auto spool = Open();
    ASSERT_TRUE(spool->Write(ChunkOf("s", 2)));
  }
  fs::create_directories(options_.directory / "writable.probe" / "in the way");
  auto spool = Open();
  EXPECT_FALSE(spool->usable());
  EXPECT_FALSE(spool->TakeOldest(1 << 20).has_value());
  EXPECT_EQ(Counts().RecoveredFromSpool, 0u);
  EXPECT_EQ(Names(options_.directory).size(), 1u);
  EXPECT_EQ(log_->FindAll("Could not use the spool folder, what the backend does not take waits "
                          "in memory")
                .size(),
            1u);
}

// A delivered chunk whose file cannot be removed would go out again in a later run: said in the
// log, and nothing more is written to a folder that stopped taking changes.
TEST_F(SpoolTest, ADeliveredChunkThatCannotBeRemovedEndsTheSpoolsUse) {
  auto spool = Open();
  ASSERT_TRUE(spool->Write(ChunkOf("s", 1)));
  auto taken = spool->TakeOldest(1 << 20);
  ASSERT_TRUE(taken.has_value());
  const fs::path file = options_.directory / Names(options_.directory).at(0);
  fs::remove(file);
  fs::create_directories(file / "in the way");
  spool->Remove(*taken);
  EXPECT_FALSE(spool->usable());
  EXPECT_FALSE(spool->Write(ChunkOf("s", 1)));
  EXPECT_EQ(log_->FindAll("Could not remove a delivered chunk from the spool; the spool is not "
                          "used further, and a later run may send the chunk again")
                .size(),
            1u);
}

TEST_F(SpoolTest, AMarkSurvivesARestart) {
  {
    auto spool = Open();
    ASSERT_TRUE(spool->Write(ChunkOf("s", 1)));
    auto taken = spool->TakeOldest(1 << 20);
    ASSERT_TRUE(taken.has_value());
    EXPECT_FALSE(taken->chunk.mayBeOnServer);
    spool->MarkMayBeOnServer(*taken);
  }
  auto spool = Open();
  auto taken = spool->TakeOldest(1 << 20);
  ASSERT_TRUE(taken.has_value());
  EXPECT_TRUE(taken->chunk.mayBeOnServer);
}

}  // namespace
}  // namespace orvane::core
