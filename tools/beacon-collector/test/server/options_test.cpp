/*
 * Checks the two parsers that configure the collector: one takes command-line arguments, the other
 * name and value pairs. Both return a result that holds either the parsed settings or an error, so
 * each test asserts ok() before it reads on. Accepted input is compared field by field. Refused
 * input is matched by a fragment of the error message, which leaves the rest of the wording free
 * to change.
 */
#include "server/collector_options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/control_command.h"

namespace vantrel::collector {
namespace {

using ::testing::HasSubstr;

TEST(CollectorOptionsTest, DefaultsAnswerWithCaptureOnAndAShortSendInterval) {
  auto options = CollectorOptions::Parse({});
  ASSERT_TRUE(options.ok());
  EXPECT_EQ(options->port, 0);
  // Compared as a whole string, so adding, dropping or reordering a parameter of the default
  // answer fails here.
  EXPECT_EQ(options->answer.body, "type=m&cp=1&si=3");
  EXPECT_FALSE(options->answer.json);
  EXPECT_EQ(options->fail_count, 0);
}

TEST(CollectorOptionsTest, ReadsEveryFlagInBothForms) {
  // Values come both as the next argument and after an equals sign; --quiet and --raw stand alone.
  auto options = CollectorOptions::Parse(
      {"--port", "8080", "--out=beacons.jsonl", "--response-json", R"({"appConfig":{"capture":1}})",
       "--fail=3", "--fail-code", "429", "--retry-after", "30", "--delay-ms=250", "--refuse-ms",
       "1000", "--quiet", "--raw"});
  ASSERT_TRUE(options.ok()) << options.error().message;
  EXPECT_EQ(options->port, 8080);
  EXPECT_EQ(options->out_path, "beacons.jsonl");
  EXPECT_TRUE(options->answer.json);
  // The single flag --response-json sets the body's kind and its content type together.
  EXPECT_EQ(options->answer.content_type, "application/json");
  EXPECT_EQ(options->fail_count, 3);
  EXPECT_EQ(options->failure.code, 429);
  EXPECT_EQ(options->failure.retry_after, "30");
  EXPECT_EQ(options->delay.count(), 250);
  EXPECT_EQ(options->refuse.count(), 1000);
  EXPECT_TRUE(options->quiet);
  EXPECT_TRUE(options->raw);
}

TEST(CollectorOptionsTest, RefusesBadCommandLines) {
  // 65536 is one past the highest port, and 12x must not be read as 12. "type=mx" shows that a
  // matching first few characters are not enough.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--port", "65536"}, "--port must be a whole number"},
      {{"--port", "12x"}, "--port must be a whole number"},
      {{"--port"}, "needs a value"},
      {{"--bogus", "1"}, "unknown flag --bogus"},
      {{"stray"}, "unexpected argument"},
      {{"--response", "cp=1"}, "must be \"type=m\" or start with"},
      {{"--response", "type=mx&cp=1"}, "must be \"type=m\" or start with"},
      {{"--response-json", "{"}, "not valid JSON"},
      {{"--fail-code", "429"}, "go with --fail"},
      {{"--quiet=1"}, "takes no value"},
  };
  for (const auto& c : cases) {
    auto options = CollectorOptions::Parse(c.args);
    // Leaves the test at the first row that parses, so error() is read only from a failed result.
    ASSERT_FALSE(options.ok()) << c.args[0];
    EXPECT_THAT(options.error().message, HasSubstr(c.message));
  }
}

TEST(ControlCommandTest, ReadsEveryParameter) {
  auto command = ControlCommand::Parse({{"fail", "2"},
                                        {"code", "429"},
                                        {"retry-after", "30"},
                                        {"delay-ms", "0"},
                                        {"refuse-ms", "30000"},
                                        {"response", "type=m&cp=0"},
                                        {"reset", "1"}});
  ASSERT_TRUE(command.ok()) << command.error().message;
  EXPECT_TRUE(command->reset);
  EXPECT_EQ(command->fail_count, 2);
  EXPECT_EQ(command->failure.code, 429);
  EXPECT_EQ(command->failure.retry_after, "30");
  // A delay of 0 is accepted and stored as a given value.
  EXPECT_EQ(command->delay->count(), 0);
  EXPECT_EQ(command->refuse->count(), 30000);
  EXPECT_EQ(command->answer->body, "type=m&cp=0");
}

TEST(ControlCommandTest, RefusesBadParameters) {
  // Code 99 comes with a valid fail=1, so the refusal must be about the code. refuse-ms rejects
  // the 0 that delay-ms accepts.
  const struct {
    Pairs params;
    const char* message;
  } cases[] = {
      {{{"fail", "-1"}}, "fail must be"},
      {{{"fail", "1"}, {"code", "99"}}, "code must be"},
      {{{"code", "429"}}, "go with fail=N"},
      {{{"refuse-ms", "0"}}, "refuse-ms must be"},
      {{{"delay-ms", "soon"}}, "delay-ms must be"},
      {{{"response-json", "nope"}}, "not valid JSON"},
      {{{"explode", "1"}}, "unknown control parameter"},
  };
  for (const auto& c : cases) {
    auto command = ControlCommand::Parse(c.params);
    ASSERT_FALSE(command.ok()) << c.params[0].first;
    EXPECT_THAT(command.error().message, HasSubstr(c.message));
  }
}

}  // namespace
}  // namespace vantrel::collector
