/*
 * These tests fix the contract of ParseConfig: which keys it reads, what stays at its default,
 * which input it refuses and what its errors may say. The result is either a Config or an error
 * with a message, so each test checks ok() before touching either side. Proxy passwords get
 * special care, since neither a parse error nor Config::Dump may reveal them.
 */
#include "models/config.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel::models {
namespace {

// Each boolean is set to the opposite of its default, so a key the parser ignored would show up as
// a failure.
TEST(ParseConfigTest, DecodesEveryKey) {
  const auto config = ParseConfig(R"({
    "orvane_beacon_url": "https://beacon.example/mbeacon",
    "orvane_application_id": "app-1",
    "orvane_proxy_address": "http://proxy:3128",
    "orvane_proxy_username": "user",
    "orvane_proxy_password": "secret",
    "orvane_verify_certificates": false,
    "orvane_use_halyard_endpoints": true,
    "log_level": "debug",
    "last_updated": 1591012800123,
    "orvane_capture_user_data": true
  })");
  // The assertion ends the test on a parse failure, before the arrow operator is used on a result
  // that holds no Config.
  ASSERT_TRUE(config.ok()) << config.error().message;
  EXPECT_EQ(config->BeaconURL, "https://beacon.example/mbeacon");
  EXPECT_EQ(config->ApplicationID, "app-1");
  EXPECT_EQ(config->ProxyAddress, "http://proxy:3128");
  EXPECT_EQ(config->ProxyUsername, "user");
  EXPECT_EQ(config->ProxyPassword, "secret");
  EXPECT_FALSE(config->VerifyCertificates);
  EXPECT_TRUE(config->UseHalyardEndpoints);
  EXPECT_EQ(config->LogLevel, "debug");
  // This value does not fit in 32 bits, so the field and the parsing path must stay wider than
  // that.
  EXPECT_EQ(config->LastUpdated, 1591012800123);
  EXPECT_TRUE(config->CaptureUserData);
}

// Only key names are matched without regard to case; values are kept as written, so WARNING is not
// lowered. Unknown keys are skipped whatever they hold, including nested arrays and objects, and a
// negative integer is accepted.
TEST(ParseConfigTest, KeysMatchInAnyCaseAndUnknownKeysAreIgnored) {
  const auto config = ParseConfig(
      R"({"ORVANE_Beacon_URL": "u", "Log_Level": "WARNING", "LAST_UPDATED": -5,
          "Orvane_Capture_User_Data": true, "something_else": [1, {"x": null}], "": 3})");
  ASSERT_TRUE(config.ok()) << config.error().message;
  EXPECT_EQ(config->BeaconURL, "u");
  EXPECT_EQ(config->LogLevel, "WARNING");
  EXPECT_EQ(config->LastUpdated, -5);
  EXPECT_TRUE(config->CaptureUserData);
}

TEST(ParseConfigTest, MissingKeysLeaveDefaultsAndVerificationStaysOn) {
  // An explicit null counts like an absent key: certificate verification stays on in both cases. A
  // null in place of the whole object is an error, as the next test shows.
  for (const char* text : {"{}", R"({"orvane_verify_certificates": null})"}) {
    SCOPED_TRACE(text);
    const auto config = ParseConfig(text);
    ASSERT_TRUE(config.ok()) << config.error().message;
    EXPECT_TRUE(config->VerifyCertificates);
    EXPECT_FALSE(config->UseHalyardEndpoints);
    EXPECT_FALSE(config->CaptureUserData);
    EXPECT_EQ(config->BeaconURL, "");
    EXPECT_EQ(config->LogLevel, "");
    EXPECT_EQ(config->LastUpdated, 0);
  }
}

// Values are not converted between types: the text "false" is no boolean, 1 is not true and 1.5 is
// not cut to 1. The overflow case is one more than the largest signed 64-bit integer,
// 9223372036854775807.
TEST(ParseConfigTest, RejectsWhatIsNotAConfigurationObject) {
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"empty file", ""},
      {"not JSON", "log_level = debug"},
      {"truncated", R"({"log_level": "debug")"},
      {"trailing garbage", R"({"log_level": "debug"} x)"},
      {"top-level null", "null"},
      {"top-level array", R"([{"log_level": "debug"}])"},
      {"top-level string", R"("debug")"},
      {"string for boolean", R"({"orvane_verify_certificates": "false"})"},
      {"number for boolean", R"({"orvane_capture_user_data": 1})"},
      {"number for string", R"({"orvane_beacon_url": 5})"},
      {"boolean for string", R"({"Log_Level": true})"},
      {"fraction for integer", R"({"last_updated": 1.5})"},
      {"text for integer", R"({"last_updated": "1591012800"})"},
      {"integer overflow", R"({"last_updated": 9223372036854775808})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto config = ParseConfig(c.text);
    // A case that parses after all ends the test here, because the next line reads an error that
    // would not exist.
    ASSERT_FALSE(config.ok());
    EXPECT_FALSE(config.error().message.empty());
  }
}

// The error goes to standard error, and the text where parsing stopped may be the password.
TEST(ParseConfigTest, ParseErrorsNameThePositionNotTheText) {
  const struct {
    const char* name;
    std::string text;
    const char* said;
  } cases[] = {
      {"unterminated string", "{\n  \"orvane_proxy_password\": \"hunter2",
       "parse error at line 2, column 36: syntax error while parsing value - invalid string: "
       "missing closing quote"},
      {"bad escape", R"({"orvane_proxy_password": "hunter2\q"})",
       "parse error at line 1, column 36: syntax error while parsing value - invalid string: "
       "forbidden character after backslash"},
      {"raw line break", "{\"orvane_proxy_password\": \"hunter2\nmore\"}",
       "parse error at line 2, column 0: syntax error while parsing value - invalid string: "
       "control character U+000A (LF) must be escaped to \\u000A or \\n"},
      {"invalid UTF-8", "{\"orvane_proxy_password\": \"hunter2\xff\"}",
       "parse error at line 1, column 35: syntax error while parsing value - invalid string: "
       "ill-formed UTF-8 byte"},
      {"bare word", R"({"orvane_proxy_password": hunter2})",
       "parse error at line 1, column 27: syntax error while parsing value - invalid literal"},
      {"missing comma", "{\"orvane_proxy_password\": \"x\"\n\"hunter2\": 1}",
       "parse error at line 2, column 9: syntax error while parsing object - unexpected string "
       "literal; expected '}'"},
      {"number out of range", R"({"last_updated": 7777777e999999})", "a number is out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto config = ParseConfig(c.text);
    ASSERT_FALSE(config.ok());
    EXPECT_EQ(config.error().message, c.said);
    // The exact comparison already covers this, but these two checks still hold the rule if
    // someone later updates the expected messages.
    EXPECT_EQ(config.error().message.find("hunter2"), std::string::npos);
    EXPECT_EQ(config.error().message.find("7777777"), std::string::npos);
  }
}

// Here the JSON is well formed and only the type is wrong, so the message must name the key;
// searching for it leaves the remaining wording free.
TEST(ParseConfigTest, TheWrongTypeErrorNamesTheKey) {
  const auto config = ParseConfig(R"({"orvane_use_halyard_endpoints": "yes"})");
  ASSERT_FALSE(config.ok());
  EXPECT_NE(config.error().message.find("orvane_use_halyard_endpoints"), std::string::npos);
}

TEST(ConfigDumpTest, NeverShowsThePassword) {
  Config config;
  config.ProxyUsername = "user";
  config.ProxyPassword = "hunter2";
  const std::string dump = config.Dump();
  EXPECT_EQ(dump.find("hunter2"), std::string::npos);
  // The seven-character password appears as eight asterisks, so the mask does not mirror its
  // length. The user name stays readable.
  EXPECT_NE(dump.find("ProxyPassword:********"), std::string::npos);
  EXPECT_NE(dump.find("ProxyUsername:user"), std::string::npos);
}

}  // namespace
}  // namespace vantrel::models
