/*
 * Checks the texts of levels and field values, and the parsing of level names. Tables of input and
 * expected text drive most of the checks, and no logger is needed.
 */
#include "logging/logger.h"

#include <limits>

#include <gtest/gtest.h>

namespace logging {
namespace {

using namespace std::chrono_literals;

// Label and name are kept apart since they differ in more than case: Warning is "WARN" but
// "warning".
struct LevelCase {
  Level level;
  const char* label;
  const char* name;
};

TEST(LevelTest, LabelsAndNames) {
  const LevelCase cases[] = {
      {Level::Panic, "PANIC", "panic"}, {Level::Fatal, "FATAL", "fatal"},
      {Level::Error, "ERROR", "error"}, {Level::Warning, "WARN", "warning"},
      {Level::Info, "INFO", "info"},    {Level::Debug, "DEBUG", "debug"},
      {Level::Trace, "TRACE", "trace"},
  };
  for (const LevelCase& c : cases) {
    EXPECT_EQ(LevelLabel(c.level), c.label);
    EXPECT_EQ(LevelName(c.level), c.name);
    // Parsing the name must lead back to the same level.
    EXPECT_EQ(ParseLevel(c.name), c.level) << c.name;
  }
}

// Case is ignored and "warn" is accepted for Warning, but spaces, cut-off names and extra letters
// give no level rather than a default.
TEST(LevelTest, ParseLevelTable) {
  const std::pair<const char*, std::optional<Level>> cases[] = {
      {"WARNING", Level::Warning}, {"warn", Level::Warning},  {"Warn", Level::Warning},
      {"DEBUG", Level::Debug},     {"Trace", Level::Trace},   {"PaNiC", Level::Panic},
      {"info", Level::Info},       {"verbose", std::nullopt}, {"", std::nullopt},
      {" info", std::nullopt},     {"infos", std::nullopt},   {"warnin", std::nullopt},
      {"err", std::nullopt},
  };
  for (const auto& [name, level] : cases)
    EXPECT_EQ(ParseLevel(name), level) << '"' << name << '"';
}

TEST(ValueTest, DoubleUsesShortestTextWithExponentOnlyWhenFarFromOne) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {2.041, "2.041"},
      {100.0, "100"},
      {-1.5, "-1.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456789.125, "123456789.125"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1.2345678e-6, "1.2345678e-06"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const auto& [d, text] : cases)
    EXPECT_EQ(Value(d).text(), text);
}

TEST(ValueTest, TextForms) {
  EXPECT_EQ(Value(true).text(), "true");
  EXPECT_EQ(Value(false).text(), "false");
  EXPECT_EQ(Value(-42).text(), "-42");
  // The largest uint64_t, which would come out as -1 if it passed through a signed type.
  EXPECT_EQ(Value(uint64_t{18446744073709551615u}).text(), "18446744073709551615");
  EXPECT_EQ(Value(90s).text(), "1m30s");
  EXPECT_EQ(Value(std::chrono::milliseconds(5000)).text(), "5s");
  EXPECT_EQ(Value(Level::Warning).text(), "warning");
  // The true asks for UTC, which keeps the expected text independent of the host's zone. The half
  // second loses its trailing zeros.
  EXPECT_EQ(Value(Time::FromUnixNanos(1591012800'500000000, true)).text(),
            "2020-06-01 12:00:00.5 +0000 UTC");
  EXPECT_EQ(Value(std::string_view("as is")).text(), "as is");
}

}  // namespace
}  // namespace logging
