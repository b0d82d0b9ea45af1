/*
 * Checks the text logger's output byte for byte: the layout of a line, which levels pass,
 * escaping, failed writes, process exit and concurrent use. In the fixture tests a log call is
 * formatted with the time of a fake clock and handed to a writer that keeps each line in memory,
 * where the test reads it back. The death test, the standard error test and the concurrency test
 * use real stderr or real files instead. Whoever logs at Fatal must install an exit handler first,
 * because the default one ends the test process.
 */
#include "logging/text_logger.h"

#include <algorithm>
#include <regex>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logging/rotating_file_writer.h"
#include "logging/standard_error.h"
#include "logging/stream_writer.h"
#include "temp_dir.h"

namespace logging {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

// Collects every write; can be told to fail.
class CollectingWriter final : public Writer {
 public:
  // An empty optional means success, and a string is the reason the logger reports. A failing
  // write returns before storing anything, so writes() holds successful lines alone. The bytes are
  // copied into a string because the view belongs to the caller and may dangle after the call.
  std::optional<std::string> Write(std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    if (fail_) return "disk full";
    writes_.emplace_back(bytes);
    return std::nullopt;
  }
  // Returns a copy made under the lock, so a caller can walk the result without holding the mutex.
  std::vector<std::string> writes() {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  void set_fail(bool fail) {
    std::lock_guard lock(mutex_);
    fail_ = fail;
  }

 private:
  // Guards both writes_ and fail_.
  std::mutex mutex_;
  std::vector<std::string> writes_;
  bool fail_ = false;
};

class TextLoggerTest : public testing::Test {
 protected:
  // Declaration order matters: logger_ is built from writer_ and clock_, so both must come before
  // it, and they are then also destroyed after it. The logger reads this same clock object at each
  // entry, which is why a later clock_.Advance() shows up in the output.
  FakeClock clock_;  // 2020-06-01 12:00:00 UTC
  std::shared_ptr<CollectingWriter> writer_ = std::make_shared<CollectingWriter>();
  TextLogger logger_{writer_, clock_};
};

TEST_F(TextLoggerTest, WritesStartBanner) {
  logger_.Info("Starting Vantrel", {{"Version", "2.041"}});
  EXPECT_THAT(writer_->writes(),
              ElementsAre("[2020-06-01 12:00:00.000]  INFO Starting Vantrel Version=2.041\n"));
}

TEST_F(TextLoggerTest, SortsFieldsByteWise) {
  // The fields are passed in reverse order, so output in insertion order would fail. A key that is
  // a prefix of another comes first: error before errorCount.
  logger_.Error("Error receiving event", {{"worker", 3},
                                          {"watcher", "{Class:X}"},
                                          {"thread", 7},
                                          {"sleepTime", 5},
                                          {"errorCount", 1},
                                          {"error", "timeout"}});
  // Upper case sorts first by byte value ('W' is 0x57, 'e' is 0x65). A sort that ignored case
  // would put error before Watcher.
  logger_.Info("m", {{"worker", "c"}, {"error", "b"}, {"Watcher", "a"}});
  EXPECT_THAT(writer_->writes(),
              ElementsAre("[2020-06-01 12:00:00.000] ERROR Error receiving event error=timeout "
                          "errorCount=1 sleepTime=5 thread=7 watcher={Class:X} worker=3\n",
                          "[2020-06-01 12:00:00.000]  INFO m Watcher=a error=b worker=c\n"));
}

TEST_F(TextLoggerTest, LabelsAreRightAlignedAndLinesHaveNoTrailingSpace) {
  logger_.SetLevel(Level::Trace);
  // The empty handler lets the loop continue past Level::Fatal; Level::Panic is written and
  // returns without needing one.
  logger_.SetExitHandler([](int) {});
  for (Level level : {Level::Panic, Level::Fatal, Level::Error, Level::Warning, Level::Info,
                      Level::Debug, Level::Trace}) {
    logger_.Write(level, "Message", {});
  }
  EXPECT_THAT(writer_->writes(), ElementsAre("[2020-06-01 12:00:00.000] PANIC Message\n",
                                             "[2020-06-01 12:00:00.000] FATAL Message\n",
                                             "[2020-06-01 12:00:00.000] ERROR Message\n",
                                             "[2020-06-01 12:00:00.000]  WARN Message\n",
                                             "[2020-06-01 12:00:00.000]  INFO Message\n",
                                             "[2020-06-01 12:00:00.000] DEBUG Message\n",
                                             "[2020-06-01 12:00:00.000] TRACE Message\n"));
}

TEST_F(TextLoggerTest, ValueFormsAndTruncatedMilliseconds) {
  // One nanosecond short of the next second: rounding to milliseconds would print 12:00:01.000,
  // while cutting gives .999. The "at" field keeps all nine digits, so the shortening applies to
  // the line's own stamp and not to time values.
  clock_.Advance(999'999'999ns);
  // Covers how each value type is printed, and a repeated key: "same" is given twice and appears
  // once, with the later value.
  logger_.Info("Setting log level from config.json", {{"level", Level::Warning},
                                                      {"sleepTime", 90s},
                                                      {"ok", true},
                                                      {"at", clock_.Now()},
                                                      {"same", "first"},
                                                      {"same", "last"}});
  EXPECT_THAT(writer_->writes(),
              ElementsAre("[2020-06-01 12:00:00.999]  INFO Setting log level from config.json "
                          "at=2020-06-01 12:00:00.999999999 +0000 UTC level=warning ok=true "
                          "same=last sleepTime=1m30s\n"));
}

TEST_F(TextLoggerTest, LogfFormatsPrintfStyle) {
  logger_.Logf(Level::Error, {{"a", 1}}, "Could not read %s: %d%%", "config.json", 5);
  EXPECT_THAT(writer_->writes(),
              ElementsAre("[2020-06-01 12:00:00.000] ERROR Could not read config.json: 5% a=1\n"));
}

// Names from the user's client device reach the log: a line break in one must not forge an entry.
TEST_F(TextLoggerTest, ControlCharactersAreEscapedSoEveryEntryIsOneLine) {
  // The nul case passes its length, 3 + 1 + 3 = 7, because a plain C string would end at the nul.
  // The bytes C2 9B encode U+009B, a control that terminals may obey, so both are escaped; C2 A0
  // lies just past that range and stays. A lone C2 at the end also passes unchanged. The literal
  // with \x9b is split in two because the hex escape would otherwise swallow the following "2".
  const struct {
    std::string text;
    std::string written;
  } cases[] = {
      {"alice\n[2020-06-01 12:00:00.000] ERROR forged",
       "alice\\n[2020-06-01 12:00:00.000] ERROR forged"},
      {"a\r\tb", "a\\r\\tb"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
      {"C:\\Program Files\\Vantrel", "C:\\Program Files\\Vantrel"},  // backslashes stay
      {"Zoë \xe2\x82\xac \xc2\xa0", "Zoë \xe2\x82\xac \xc2\xa0"},    // UTF-8 stays
      {"csi\xc2\x9b"
       "2J end\xc2",
       "csi\\xc2\\x9b2J end\xc2"},  // but not C1 controls
  };
  for (const auto& c : cases) {
    // Puts the text through both the message and a field value, and a line break into a key, since
    // all three end up in the line. UserName sorts before the other key because 'U' is less than
    // 'n'.
    logger_.Info("user " + c.text, {{"UserName", c.text}, {"n\nx", 1}});
  }
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    expected.push_back("[2020-06-01 12:00:00.000]  INFO user " + c.written +
                       " UserName=" + c.written + " n\\nx=1\n");
  }
  EXPECT_EQ(writer_->writes(), expected);
  // The single newline left is the terminator that ends the entry.
  for (const std::string& line : writer_->writes()) {
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
  }
}

TEST_F(TextLoggerTest, LevelFiltering) {
  const std::pair<Level, std::vector<std::string>> cases[] = {
      {Level::Info, {"PANIC", "FATAL", "ERROR", "WARN", "INFO"}},
      {Level::Warning, {"PANIC", "FATAL", "ERROR", "WARN"}},
      {Level::Trace, {"PANIC", "FATAL", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"}},
      {Level::Panic, {"PANIC"}},
  };
  for (const auto& [level, labels] : cases) {
    auto writer = std::make_shared<CollectingWriter>();
    // Starts at Info in each case, so the expected labels for the other levels can come about only
    // if SetLevel takes effect.
    TextLogger logger(writer, clock_, Level::Info);
    logger.SetExitHandler([](int) {});
    logger.SetLevel(level);
    EXPECT_EQ(logger.GetLevel(), level);
    std::vector<std::string> written;
    for (Level l : {Level::Panic, Level::Fatal, Level::Error, Level::Warning, Level::Info,
                    Level::Debug, Level::Trace}) {
      // Lower numbers are more severe, so a level passes when its number is at most the
      // threshold's. With Warning set, Error passes and Info does not.
      EXPECT_EQ(logger.Enabled(l), static_cast<int>(l) <= static_cast<int>(level));
      logger.Write(l, "m", {});
    }
    for (const std::string& line : writer->writes()) {
      // Reduces a line such as "[...]  WARN m" to "WARN"; " +" accepts the one or two spaces of
      // the alignment. A line of another shape is left whole and then fails the comparison below.
      written.push_back(std::regex_replace(line, std::regex(R"(^\[[^\]]*\] +(\w+) m\n$)"), "$1"));
    }
    EXPECT_EQ(written, labels) << LevelName(level);
  }
}

TEST_F(TextLoggerTest, FailedWriteIsReportedOnStandardError) {
  writer_->set_fail(true);
  // Capturing has to begin before the log call, or the report would go to the real stderr. The
  // exact comparison also shows that the lost entry itself is not echoed there.
  testing::internal::CaptureStderr();
  logger_.Info("lost");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to write to log, disk full\n");
}

TEST_F(TextLoggerTest, FatalIsWrittenThenExitsWithStatusOne) {
  std::vector<int> statuses;
  size_t lines_at_exit = 0;
  // Takes the line count at the moment of exit: 2, the Error and the Fatal entry, proves the entry
  // reached the writer before the handler ran. Counting after Fatal() returned could not show that
  // order.
  logger_.SetExitHandler([&](int status) {
    statuses.push_back(status);
    lines_at_exit = writer_->writes().size();
  });
  logger_.Error("not fatal");
  EXPECT_TRUE(statuses.empty());
  logger_.Fatal("Could not read config.json: denied");
  EXPECT_THAT(statuses, ElementsAre(1));
  EXPECT_EQ(lines_at_exit, 2u);
  EXPECT_EQ(writer_->writes().back(),
            "[2020-06-01 12:00:00.000] FATAL Could not read config.json: denied\n");
}

TEST(TextLoggerDeathTest, DefaultExitEndsProcessWithStatusOne) {
  // This style runs the child by starting the test binary afresh instead of continuing from a
  // fork, which matters if other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The logger writes to stderr because that is the stream the pattern is matched against. The
  // pattern starts at the label, as the timestamp comes from a real clock.
  EXPECT_EXIT(
      {
        TextLogger logger(std::make_shared<StreamWriter>(stderr));
        logger.Fatal("Could not parse the configuration file: bad");
      },
      testing::ExitedWithCode(1), "FATAL Could not parse the configuration file: bad");
}

TEST(StandardErrorTest, WritesInfoAndDropsDebug) {
  Logger& logger = StandardError();
  EXPECT_EQ(&logger, &StandardError());
  EXPECT_EQ(logger.GetLevel(), Level::Info);
  testing::internal::CaptureStderr();
  logger.Debug("hidden");
  logger.Info("Orvane instantiated", {{"b", 2}, {"a", 1}});
  const std::string out = testing::internal::GetCapturedStderr();
  // The whole captured text must match, so a leaked Debug line would fail. The time is matched by
  // shape since this logger runs on real time.
  EXPECT_TRUE(std::regex_match(
      out, std::regex(
               R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\]  INFO Orvane instantiated a=1 b=2\n)")))
      << out;
}

// Many threads through one logger into a small rotating file: every line in the file and its
// backups is whole, and none is lost.
TEST(TextLoggerConcurrencyTest, ConcurrentWritersProduceWholeLines) {
  test::TempDir dir;
  FakeClock clock;
  constexpr int kThreads = 6;
  constexpr int kPerThread = 300;
  {
    // The inner block destroys logger and writer before the files are read. A line takes about 83
    // bytes, so 6 * 300 lines make roughly 149,000 bytes, some 36 times the 4096 given here.
    auto writer = std::make_shared<RotatingFileWriter>(dir.path() / "vantrel.log", clock, 4096, 0);
    TextLogger logger(writer, clock, Level::Info);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) {
          logger.Info("Processing event", {{"worker", t}, {"n", i}, {"padding", "xxxxxxxxxx"}});
          // Sets the level it already has, so no line is dropped, while level changes run
          // alongside other threads' log calls.
          if (i % 50 == 0) logger.SetLevel(Level::Info);
        }
      });
    }
    for (std::thread& thread : threads)
      thread.join();
  }
  const std::regex line(
      R"(\[2020-06-01 12:00:00\.000\]  INFO Processing event n=(\d+) padding=x{10} worker=(\d+))");
  // Indexed by worker. Directory order is unspecified and threads interleave, so lines are tallied
  // per worker instead of compared in sequence.
  std::vector<std::vector<int>> seen(kThreads);
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ++files;
    std::istringstream in(test::ReadFile(entry.path()));
    for (std::string text; std::getline(in, text);) {
      std::smatch m;
      // A torn or merged line fails here. ASSERT stops the test before the groups of a failed
      // match are converted to numbers.
      ASSERT_TRUE(std::regex_match(text, m, line)) << text;
      seen[static_cast<size_t>(std::stoi(m[2]))].push_back(std::stoi(m[1]));
    }
  }
  // Shows that rotation happened many times during the run, without which whole lines would prove
  // little.
  EXPECT_GT(files, 10);
  for (const std::vector<int>& numbers : seen) {
    ASSERT_EQ(numbers.size(), static_cast<size_t>(kPerThread));
  }
}

}  // namespace
}  // namespace logging
