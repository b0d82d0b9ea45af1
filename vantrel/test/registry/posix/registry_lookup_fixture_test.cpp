// The production Registry over the fixture tree that stands in for the registry and WMI on
// Linux: the session key read from the registry must reach the WQL filter as one literal.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "logging/memory_logger.h"
#include "registry/registry.h"

namespace vantrel::registry {
namespace {

namespace fs = std::filesystem;

// Holds one tree for both sources: the WMI instances are written in SetUp, the same for each test,
// while the session keys come from the tests through WriteSession.
class RegistryLookupFixtureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("vantrel-lookup-" +
             std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root_);
    setenv("VANTREL_PLATFORM_ROOT", root_.c_str(), 1);
    // The namespace becomes folders and the class the file name. The instance "other" stands
    // first, so a filter that let everything through would return the wrong session.
    Write(root_ / "wmi/root/citrix/Profiles/Metrics/LogonTimings.json", R"([
        {"SessionId": "other", "DesktopReady": "20200101000000.000000+000"},
        {"SessionId": "12345678-ABCD-ABCD-ABCD-1234567890AB",
         "DesktopReady": "20200512081530.500000+000"},
        {"SessionId": "it's\\mine", "DesktopReady": "20200512081531.000000+000"}])");
  }
  void TearDown() override {
    unsetenv("VANTREL_PLATFORM_ROOT");
    fs::remove_all(root_);
  }

  static void Write(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << content;
  }
  // Session 5 goes to Session/5/Connection.json, the file behind the key
  // SOFTWARE\Citrix\Ica\Session\5\Connection.
  void WriteSession(int id, const std::string& json) {
    Write(root_ / "registry/HKEY_LOCAL_MACHINE/SOFTWARE/Citrix/Ica/Session" /
              (std::to_string(id) + "/Connection.json"),
          json);
  }

  fs::path root_;
  logging::MemoryLogger log_;
};

TEST_F(RegistryLookupFixtureTest, FindsTimingsOfTheBracedSessionKey) {
  // The registry value has braces around the GUID and the SessionId in WMI has none; the lookup
  // matches only once they are stripped.
  WriteSession(5, R"({"UserName": "alice", "ClientAddress": "10.0.0.7",
                      "CtxSessionKey": "{12345678-ABCD-ABCD-ABCD-1234567890AB}"})");
  Registry registry(log_);

  auto session = registry.GetSessionFromRegistry(5);
  ASSERT_TRUE(session.ok()) << session.error().message;
  EXPECT_EQ(session->Username, "alice");
  EXPECT_EQ(session->ClientIP, "10.0.0.7");

  auto timings = registry.GetLogonTimingForSessionID(5);
  ASSERT_TRUE(timings.ok()) << timings.error().message;
  EXPECT_EQ(timings->SessionGUID, "12345678-ABCD-ABCD-ABCD-1234567890AB");
  // The CIM datetime 20200512081530.500000+000 has six digits of microseconds and an offset in
  // minutes, which gives 08:15:30.5 UTC.
  EXPECT_EQ(timings->DesktopReady.String(), "2020-05-12 08:15:30.5 +0000 UTC");
}

TEST_F(RegistryLookupFixtureTest, QuoteAndBackslashInKeyStayInsideTheLiteral) {
  // After JSON decoding and without braces the key is it's\mine. The querier must read exactly
  // this back from the WQL literal: a quote that ended the literal early, or a backslash lost in
  // escaping, would not match the third instance.
  WriteSession(6, R"({"CtxSessionKey": "{it's\\mine}"})");
  auto timings = Registry(log_).GetLogonTimingForSessionID(6);
  ASSERT_TRUE(timings.ok()) << timings.error().message;
  EXPECT_EQ(timings->SessionGUID, "it's\\mine");
}

TEST_F(RegistryLookupFixtureTest, MissingSessionKeyAndMissingTimingsAreErrors) {
  // No file was written for session 8, so the lookup already fails at the registry key.
  auto missing = Registry(log_).GetLogonTimingForSessionID(8);
  ASSERT_FALSE(missing.ok());
  EXPECT_FALSE(missing.error().message.empty());

  // Here the key is read, but "nobody" equals none of the SessionIds; the error names the session
  // id, not the key.
  WriteSession(9, R"({"CtxSessionKey": "nobody"})");
  auto none = Registry(log_).GetLogonTimingForSessionID(9);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message, "could not find LogonTiming for SessionID 9");
}

}  // namespace
}  // namespace vantrel::registry
