/*
 * Checks how the watchers' state survives a restart: its encoding to bytes and back, the choice in
 * Restore between using a file and ignoring it, and the delayed writing. Note takes a state
 * together with the number that lastRecord gives at that moment, and WriteSecured puts it on disk
 * once securedRecord has reached that number. The fixture feeds both callbacks from last_ and
 * secured_, so a test steers the writing by setting last_ before Note and secured_ before
 * WriteSecured.
 */
#include "watch/watchers_memory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "logging/memory_logger.h"
#include "storage/durable_file.h"
#include "watch/memory_file.h"
#include "watch/worker_test_support.h"

namespace vantrel::watch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

const logging::Time kNow = testing::At(12, 0, 0);
const std::string kHashA = "0123456789abcdef0123456789abcdef";
const std::string kHashB = "fedcba9876543210fedcba9876543210";
const std::string kHashC = "00000000000000000000000000000001";

// Covers the shapes a class can have: integer sessions, a string session, no session property at
// all, and no instances. -70000 is negative and too large for 16 bits, so a narrowed or unsigned
// encoding would show. The times are whole seconds relative to asOf, so they survive the rounding
// of the format, and the same classes can be rebuilt from a restored AsOf alone.
Memory Sample(const logging::Time& asOf = kNow) {
  return Memory{
      asOf,
      {{"root/citrix/euem",
        "Citrix_Euem_ClientConnect",
        "SessionID",
        {{kHashA, asOf - 3600s, int32_t{3}}, {kHashB, asOf, int32_t{-70000}}}},
       {"root/citrix/hdx", "Citrix_Sessions", "SessionKey", {{kHashC, asOf - 5s, "{x-y}"}}},
       {"root/citrix/euem", "Citrix_Euem_SessionTerminate", "", {{kHashB, asOf, {}}}},
       {"root/citrix/euem", "Citrix_Euem_RoundTrip", "SessionID", {}}}};
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string ReadFile(const fs::path& path) {
  // A failed read is recorded as a test failure but does not stop the test; the caller then goes
  // on with an empty string.
  Expected<std::string> bytes = storage::ReadPlainFile(path, kMaxMemoryFileBytes);
  EXPECT_TRUE(bytes.ok()) << path;
  return bytes.ok() ? *bytes : std::string();
}

// A folder of its own per test; the memory lives in its spool/ folder.
class WatchersMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counter keeps the tests of one process apart, and the clock ticks in the name keep apart
    // runs that find an older folder.
    static std::atomic<int> counter{0};
    dir_ = fs::temp_directory_path() /
           ("vantrel-watchers-memory-" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
            std::to_string(counter++));
    fs::create_directories(dir_ / "spool");
    file_ = dir_ / "spool" / "watchers.memory";
  }
  void TearDown() override {
    // With an error code remove_all does not throw, so a failed cleanup does not fail the test.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::unique_ptr<WatchersMemory> Make(const fs::path& file) {
    WatchersMemory::Options options;
    options.file = file;
    options.maxAge = 24h;
    // Both callbacks read the fixture's atomics each time they are called, so later changes to
    // last_ and secured_ take effect without a new object. They hold this, so the memory must not
    // be used after the fixture is gone.
    options.lastRecord = [this] { return last_.load(); };
    options.securedRecord = [this] { return secured_.load(); };
    return std::make_unique<WatchersMemory>(log_, options);
  }
  std::unique_ptr<WatchersMemory> Make() { return Make(file_); }

  fs::path dir_;
  fs::path file_;
  logging::MemoryLogger log_;
  std::atomic<uint64_t> last_{0};
  std::atomic<uint64_t> secured_{0};
};

TEST_F(WatchersMemoryTest, TheFileHoldsEveryClassAndInstanceAndStandsForTheirSessions) {
  const Memory sample = Sample();
  const std::string bytes = EncodeMemory(sample);
  const Expected<Memory> decoded = DecodeMemory(bytes);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  EXPECT_EQ(decoded->AsOf, sample.AsOf);
  EXPECT_EQ(decoded->Classes, sample.Classes);
  // Small: no instance itself, its 16 bytes of hash and a few more for its times and session.
  Memory many{kNow, {{"root/citrix/euem", "Citrix_Euem_RoundTrip", "SessionID", {}}}};
  // Measured with the class already in place, so the difference below is the cost of the 1000
  // instances alone: 22 bytes each at most, which leaves 6 beside the 16 of the hash.
  const size_t empty = EncodeMemory(many).size();
  for (int i = 0; i < 1000; ++i) {
    many.Classes[0].Instances.push_back(
        {fmt::format("{:032x}", i), kNow - std::chrono::minutes(i), int32_t{i}});
  }
  EXPECT_LE(EncodeMemory(many).size() - empty, 1000u * 22);

  // First sightings are kept to the second; a hash that is no MD5 in hex is left out.
  Memory odd{kNow + 250ms,
             {{"ns", "C", "", {{kHashA, kNow - 1500ms, {}}, {"not-a-hash", kNow, {}}}}}};
  const Expected<Memory> rounded = DecodeMemory(EncodeMemory(odd));
  ASSERT_TRUE(rounded.ok()) << rounded.error().message;
  EXPECT_EQ(rounded->AsOf, kNow + 250ms);
  ASSERT_EQ(rounded->Classes[0].Instances.size(), 1u);
  // Rounded down, not to the nearest second: 11:59:58.5 becomes 11:59:58, which is two seconds
  // before kNow. AsOf above keeps its 250 ms.
  EXPECT_EQ(rounded->Classes[0].Instances[0].FirstSeen, kNow - 2s);

  // A restored instance is its class and its session property, and nothing else.
  const auto connect = RestoredInstance(decoded->Classes[0], decoded->Classes[0].Instances[1]);
  EXPECT_EQ(connect->Class, "Citrix_Euem_ClientConnect");
  EXPECT_EQ(connect->Int32Properties, (std::map<std::string, int32_t>{{"SessionID", -70000}}));
  EXPECT_TRUE(connect->StringProperties.empty());
  const auto session = RestoredInstance(decoded->Classes[1], decoded->Classes[1].Instances[0]);
  EXPECT_EQ(session->StringProperties,
            (std::map<std::string, std::string>{{"SessionKey", "{x-y}"}}));
  EXPECT_TRUE(session->Int32Properties.empty());
  // This class names no session property, so its restored instance has no integer property either.
  EXPECT_TRUE(RestoredInstance(decoded->Classes[2], decoded->Classes[2].Instances[0])
                  ->Int32Properties.empty());
}

TEST_F(WatchersMemoryTest, AnInstanceIsRememberedWithTheValueOfItsSessionProperty) {
  auto instance = std::make_shared<models::GenericInstance>();
  instance->Class = "Citrix_Euem_ClientConnect";
  instance->Int32Properties = {{"SessionID", 7}, {"EUEMVersion", 3}};
  instance->StringProperties = {{"UserName", "alice"}, {"SessionKey", "{k}"}};
  const InstanceCache::Entry entry{instance->Hash(), instance, kNow};
  // The property is looked up among the integers as well as the strings, and its value keeps its
  // type. A name the instance lacks and an empty name both give an entry without a session value,
  // not an error.
  EXPECT_EQ(Remember(entry, "SessionID"), (RememberedInstance{instance->Hash(), kNow, int32_t{7}}));
  EXPECT_EQ(Remember(entry, "SessionKey"), (RememberedInstance{instance->Hash(), kNow, "{k}"}));
  EXPECT_EQ(Remember(entry, "Missing"), (RememberedInstance{instance->Hash(), kNow, {}}));
  EXPECT_EQ(Remember(entry, ""), (RememberedInstance{instance->Hash(), kNow, {}}));
}

// Whatever is under the memory's name, a new run either uses a sound memory or ignores it with
// one log entry and goes on as without one.
TEST_F(WatchersMemoryTest, AMemoryThatIsOldDamagedForeignOrNoPlainFileIsIgnoredWithOneEntry) {
  const std::string good = EncodeMemory(Sample());
  const auto patched = [&](size_t at, char value) {
    // Works on a copy, so each case differs from the sound bytes in a single place and the others
    // still start from good.
    std::string bytes = good;
    bytes[at] = value;
    return bytes;
  };
  // Each case puts something under the path and names a part of the expected reason. The age limit
  // includes its bound: a state exactly 24h old is used, one a second older is not. Changing the
  // stored time must fail the check and not the age test, which shows that the check covers the
  // time too.
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* reason;  // empty: the memory is used
  } cases[] = {
      {"sound", [&](const fs::path& p) { WriteFile(p, good); }, ""},
      {"a day old, on the bound",
       [&](const fs::path& p) { WriteFile(p, EncodeMemory(Sample(kNow - 24h))); }, ""},
      {"older than a day",
       [&](const fs::path& p) { WriteFile(p, EncodeMemory(Sample(kNow - 24h - 1s))); },
       "longer ago than 24h"},
      {"a byte of the body changed", [&](const fs::path& p) { WriteFile(p, patched(30, '\x5a')); },
       "fails its check"},
      {"its time changed", [&](const fs::path& p) { WriteFile(p, patched(8, '\x01')); },
       "fails its check"},
      {"cut short", [&](const fs::path& p) { WriteFile(p, good.substr(0, good.size() - 9)); },
       "cut short"},
      {"only part of its header", [&](const fs::path& p) { WriteFile(p, good.substr(0, 9)); },
       "cut short"},
      {"empty", [&](const fs::path& p) { WriteFile(p, ""); }, "not a watchers' memory"},
      {"longer than its header says", [&](const fs::path& p) { WriteFile(p, good + "x"); },
       "longer than its header says"},
      {"another format version", [&](const fs::path& p) { WriteFile(p, patched(4, '\x02')); },
       "format version 2, not 1"},
      {"another kind of file", [&](const fs::path& p) { WriteFile(p, "{\"sessions\": []}"); },
       "not a watchers' memory"},
#ifdef _WIN32
      {"a folder", [&](const fs::path& p) { fs::create_directory(p); }, "CreateFileW"},
#else
      {"a folder", [&](const fs::path& p) { fs::create_directory(p); }, "not a plain file"},
#endif
#ifndef _WIN32
      {"a link to a sound memory",
       [&](const fs::path& p) {
         // The target is sound and would be accepted under its own name, so only the link itself
         // can be the cause of the refusal.
         WriteFile(dir_ / "elsewhere.memory", good);
         fs::create_symlink(dir_ / "elsewhere.memory", p);
       },
       "open"},
#endif
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A name of its own for each case, since a folder or a link left by one case would get in the
    // way of the next: writing through the link would change its target.
    const fs::path file = dir_ / "spool" / ("case" + std::to_string(n++) + ".memory");
    c.make(file);
    // Cleared per case, so that the counts below cover this one Restore only.
    log_.Clear();
    const std::optional<Memory> restored = Make(file)->Restore(kNow);
    const auto ignored =
        log_.FindAll("The watchers' memory is not used; instances still in WMI are reported again");
    if (c.reason[0] == '\0') {
      ASSERT_TRUE(restored.has_value());
      // The sample is rebuilt from the restored time, so one comparison serves both the fresh
      // state and the one that is 24h old.
      EXPECT_EQ(restored->Classes, Sample(restored->AsOf).Classes);
      EXPECT_TRUE(ignored.empty());
      EXPECT_EQ(log_.Count("Restored the watchers' memory"), 1u);
      continue;
    }
    EXPECT_FALSE(restored.has_value());
    ASSERT_EQ(ignored.size(), 1u);
    EXPECT_EQ(log_.Entries().size(), 1u) << "one entry, nothing else";
    EXPECT_EQ(ignored[0].level, logging::Level::Warning);
    EXPECT_EQ(ignored[0].Field("file"), file.string());
    // A missing reason becomes an empty string, which contains none of the expected texts, so the
    // check fails instead of reading an empty optional.
    EXPECT_THAT(ignored[0].Field("reason").value_or(""), HasSubstr(c.reason));
  }

  // A first start finds none: nothing to warn about.
  log_.Clear();
  EXPECT_FALSE(Make(dir_ / "spool" / "none.memory")->Restore(kNow).has_value());
  EXPECT_TRUE(log_.AtLevel(logging::Level::Warning).empty());
}

// A state is written once the records taken before it was noted are secured; one write at most
// per call, of the newest such state, and none without a noted state.
TEST_F(WatchersMemoryTest, AStateIsWrittenOnlyOnceTheRecordsTakenBeforeItAreSecured) {
  auto memory = Make();
  EXPECT_FALSE(memory->WriteSecured()) << "nothing noted";

  // The number must be set before Note, which ties the state to it: this one waits for record 10,
  // so with 9 secured there is no file yet.
  last_ = 10;
  memory->Note(Sample(kNow));
  secured_ = 9;
  EXPECT_FALSE(memory->WriteSecured());
  EXPECT_FALSE(fs::exists(file_));

  last_ = 25;
  memory->Note(Sample(kNow + 10s));
  last_ = 40;
  memory->Note(Sample(kNow + 20s));
  secured_ = 25;  // the first two are secured: only the newer of them is written
  EXPECT_TRUE(memory->WriteSecured());
  EXPECT_EQ(memory->Writes(), 1u);
  // Holds because there was exactly one write; the older state, tied to record 10, was passed over
  // and not written first.
  EXPECT_EQ(memory->BytesWritten(), fs::file_size(file_));
  Expected<Memory> written = DecodeMemory(ReadFile(file_));
  ASSERT_TRUE(written.ok()) << written.error().message;
  EXPECT_EQ(written->AsOf, kNow + 10s);
  // Also shows that the passed-over state is gone: its record 10 is secured, yet it is not written
  // over the newer one.
  EXPECT_FALSE(memory->WriteSecured()) << "the third waits for its records";

  secured_ = 40;
  EXPECT_TRUE(memory->WriteSecured());
  EXPECT_FALSE(memory->WriteSecured()) << "written once";
  written = DecodeMemory(ReadFile(file_));
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(written->AsOf, kNow + 20s);
  EXPECT_EQ(memory->Writes(), 2u);
  // Nothing but the memory in the folder: no temporary name left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "spool"), fs::directory_iterator()), 1);
}

// While the SDK lags, states wait; beyond the bound the newest waiting one gives way, so that the
// oldest, whose records are secured first, still gets written.
TEST_F(WatchersMemoryTest, WaitingStatesAreBoundedAndTheOldestStillGetsWritten) {
  auto memory = Make();
  // State i is tied to record 10 * i and dated i seconds after kNow, so the date in the file tells
  // which state was written. The loop notes three more than may wait.
  for (uint64_t i = 1; i <= kMaxPendingMemories + 3; ++i) {
    last_ = 10 * i;
    memory->Note(Sample(kNow + std::chrono::seconds(i)));
  }
  // Releases the first state only. Had the oldest been dropped to make room, nothing waiting would
  // be due and the write below would not happen.
  secured_ = 10;
  EXPECT_TRUE(memory->WriteSecured());
  EXPECT_EQ(DecodeMemory(ReadFile(file_))->AsOf, kNow + 1s);
  // The newest of all is still among those waiting.
  secured_ = 10 * (kMaxPendingMemories + 3);
  EXPECT_TRUE(memory->WriteSecured());
  EXPECT_EQ(DecodeMemory(ReadFile(file_))->AsOf,
            kNow + std::chrono::seconds(kMaxPendingMemories + 3));
  // Writing the newest also settles the older ones that were waiting, so nothing is left to write.
  EXPECT_FALSE(memory->WriteSecured());
}

TEST_F(WatchersMemoryTest, AFolderThatCannotBeMadeIsLoggedOnceAndTheRunGoesOn) {
  // A plain file takes the name of the parent folder, so that folder can neither be found nor
  // created.
  WriteFile(dir_ / "blocked", "a file where the folder should be");
  auto memory = Make(dir_ / "blocked" / "watchers.memory");
  for (int i = 0; i < 3; ++i) {
    // last_ and secured_ are both 0, so each state is due at once and the false below comes from
    // the failed write, not from waiting. Three failures must still give a single log entry.
    memory->Note(Sample());
    EXPECT_FALSE(memory->WriteSecured());
  }
  const auto errors =
      log_.FindAll("Could not write the watchers' memory; a restart reports their instances again");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].level, logging::Level::Error);
  EXPECT_EQ(memory->Writes(), 0u);
}

}  // namespace
}  // namespace vantrel::watch
