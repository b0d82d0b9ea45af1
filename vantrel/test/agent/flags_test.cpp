#include "agent/flags.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace vantrel::agent {
namespace {

using ::testing::HasSubstr;

TEST(ParseFlagsTest, AcceptedForms) {
  const struct {
    std::vector<std::string> args;
    bool logOnly;
    bool demo;
  } cases[] = {
      {{}, false, false},
      {{"-demo"}, false, true},
      {{"--demo"}, false, true},
      {{"-demo=true"}, false, true},
      {{"--demo=false"}, false, false},
      {{"-log-only"}, true, false},
      {{"--log-only", "--demo"}, true, true},
      {{"-demo", "-demo=false"}, false, false},
      // The first non-flag, or "--", ends the flags; the rest is not read.
      {{"-demo", "extra", "--nope"}, false, true},
      {{"--", "--nope"}, false, false},
      {{"-", "--nope"}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const FlagParse parsed = ParseFlags("vantrel", c.args);
    ASSERT_TRUE(parsed.ok) << parsed.usage;
    EXPECT_EQ(parsed.flags.LogOnly, c.logOnly);
    EXPECT_EQ(parsed.flags.Demo, c.demo);
  }
}

TEST(ParseFlagsTest, BadFlagsAndHelpGiveTheUsage) {
  const struct {
    std::vector<std::string> args;
    const char* reason;
  } cases[] = {
      {{"-h"}, ""},
      {{"--help"}, ""},
      {{"-demo", "-help"}, ""},
      {{"--nope"}, "flag provided but not defined: -nope"},
      {{"-demo=maybe"}, "invalid boolean value \"maybe\" for -demo: parse error"},
      {{"-demo="}, "invalid boolean value \"\" for -demo"},
      {{"-demo=1"}, "invalid boolean value \"1\" for -demo"},
      {{"---demo"}, "bad flag syntax: ---demo"},
      {{"-=true"}, "bad flag syntax: -=true"},
      {{"-Demo"}, "flag provided but not defined: -Demo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const FlagParse parsed = ParseFlags("vantrel", c.args);
    EXPECT_FALSE(parsed.ok);
    EXPECT_THAT(parsed.usage, HasSubstr(c.reason));
    EXPECT_THAT(parsed.usage, HasSubstr(Usage("vantrel")));
  }
}

TEST(ParseFlagsTest, UsageListsBothFlagsWithTheirHelp) {
  EXPECT_EQ(Usage("vantrel"),
            "Usage of vantrel:\n"
            "  -demo\n"
            "    \tStart in demo mode\n"
            "  -log-only\n"
            "    \tOnly log events, do not send\n");
}

TEST(SelectModeTest, LogOnlyWinsOverDemo) {
  EXPECT_EQ(SelectMode({.LogOnly = false, .Demo = false}), Mode::Normal);
  EXPECT_EQ(SelectMode({.LogOnly = false, .Demo = true}), Mode::Demo);
  EXPECT_EQ(SelectMode({.LogOnly = true, .Demo = false}), Mode::LogOnly);
  EXPECT_EQ(SelectMode({.LogOnly = true, .Demo = true}), Mode::LogOnly);
  EXPECT_EQ(SelectMode(ParseFlags("vantrel", {"--log-only", "--demo"}).flags), Mode::LogOnly);
}

#ifndef _WIN32
// The built agent sits beside this test program.
TEST(VantrelCommandLineTest, BadFlagsPrintTheUsageOnStandardErrorAndExitWithTwo) {
  const std::filesystem::path exe = platform::ExecutableDirectory() / "vantrel";
  if (!std::filesystem::exists(exe)) GTEST_SKIP() << "vantrel is not built";
  for (const char* flag : {"-h", "--nope", "-demo=maybe"}) {
    SCOPED_TRACE(flag);
    // Standard output is thrown away, so whatever is read came through standard error.
    const std::string command = "'" + exe.string() + "' " + flag + " 2>&1 >/dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
      output.append(buffer, n);
    const int status = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_THAT(output, HasSubstr("  -demo\n    \tStart in demo mode\n"));
    EXPECT_THAT(output, HasSubstr("  -log-only\n    \tOnly log events, do not send\n"));
  }
}
#endif

}  // namespace
}  // namespace vantrel::agent
