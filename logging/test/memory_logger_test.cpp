/*
 * Checks the logger that keeps its entries in memory: recording and lookup, the level filter,
 * Fatal without ending the process, and waiting for entries from another thread. Each test has a
 * MemoryLogger of its own, so no entries carry over.
 */
#include "logging/memory_logger.h"

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace logging {
namespace {

using testing::ElementsAre;

TEST(MemoryLoggerTest, RecordsEntriesWithSortedFields) {
  MemoryLogger logger;
  // "name" is passed before "at", so the expected line shows that fields are sorted by key.
  logger.Debug("Session.EnterActionAt()", {{"name", "Citrix login"}, {"at", 5}});
  logger.Warn("Retrying", {{"b", 2}});
  logger.Warn("Retrying", {{"b", 3}});

  EXPECT_THAT(logger.Lines(), ElementsAre("DEBUG Session.EnterActionAt() at=5 name=Citrix login",
                                          "WARN Retrying b=2", "WARN Retrying b=3"));
  const auto entry = logger.Find("Session.EnterActionAt()");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->level, Level::Debug);
  EXPECT_EQ(entry->Field("name"), "Citrix login");
  EXPECT_EQ(entry->Field("missing"), std::nullopt);
  EXPECT_EQ(logger.Count("Retrying"), 2u);
  // Field values are compared as text, so the number 3 is found as "3"; index 1 is the later of
  // the two entries.
  EXPECT_EQ(logger.FindAll("Retrying")[1].Field("b"), "3");
  EXPECT_EQ(logger.AtLevel(Level::Warning).size(), 2u);
  EXPECT_FALSE(logger.Contains("absent"));
  logger.Clear();
  EXPECT_TRUE(logger.Entries().empty());
}

TEST(MemoryLoggerTest, FiltersByLevel) {
  MemoryLogger logger(Level::Info);
  logger.Debug("dropped");
  logger.Logf(Level::Info, {}, "kept %d", 1);
  EXPECT_THAT(logger.Lines(), ElementsAre("INFO kept 1"));
  logger.SetLevel(Level::Debug);
  EXPECT_TRUE(logger.Enabled(Level::Debug));
  EXPECT_FALSE(logger.Enabled(Level::Trace));
}

TEST(MemoryLoggerTest, FatalIsRecordedAndReportedWithoutExiting) {
  MemoryLogger logger;
  EXPECT_EQ(logger.ExitStatus(), std::nullopt);
  logger.Fatal("Could not read config.json: missing");
  EXPECT_EQ(logger.ExitStatus(), 1);
  std::vector<int> statuses;
  logger.SetExitHandler([&](int status) { statuses.push_back(status); });
  logger.Fatal("again");
  // The handler was set after the first Fatal, so it sees one status, while both entries are
  // recorded.
  EXPECT_THAT(statuses, ElementsAre(1));
  EXPECT_EQ(logger.AtLevel(Level::Fatal).size(), 2u);
}

TEST(MemoryLoggerTest, AwaitEntryWaitsForOtherThreads) {
  MemoryLogger logger;
  // Nothing has been logged yet, so this must give up after 10 ms and return false.
  EXPECT_FALSE(logger.AwaitEntry("done", 1, std::chrono::milliseconds(10)));
  std::thread writer([&] {
    for (int i = 0; i < 3; ++i)
      logger.Info("done");
  });
  // Holds whether the three entries arrive before the wait or during it.
  EXPECT_TRUE(logger.AwaitEntry("done", 3));
  // The thread uses logger by reference, so it must end before logger is destroyed.
  writer.join();
}

}  // namespace
}  // namespace logging
