/*
 * Tests Registry with fakes at both ends: session keys come from a map in FakeRegistryReader, and
 * WMI answers come from a scripted FakeQuerier. The logon timing tests follow one path: session id
 * to key path, CtxSessionKey to a WQL literal, and the first instance returned to the timing.
 * Tests set up reader_ and wmiResult_ before the lookup, then check the result together with what
 * the fakes and the logger recorded, which shows how far a failed lookup got.
 */
#include "registry/registry.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logging/memory_logger.h"
#include "registry/registry_fakes.h"

namespace vantrel::registry {
namespace {

using ::testing::ElementsAre;

using Values = std::map<std::string, std::string>;

using vantrel::testing::FakeRegistryReader;

struct QueryCall {
  std::string ns;
  std::string query;
};

// Answers every Query with the same scripted result and records what was asked.
class FakeQuerier final : public wmi::Querier {
 public:
  // The calls go into a vector owned by the fixture, because the querier is handed over as a
  // unique_ptr and may be gone when the test looks at them. That vector has to outlive the
  // querier; the result is the querier's own copy.
  FakeQuerier(std::vector<QueryCall>& calls, Expected<wmi::Instances> result)
      : calls_(calls), result_(std::move(result)) {}

  Expected<wmi::Instances> Query(const std::string& ns, const std::string& query) override {
    calls_.push_back({ns, query});
    return result_;
  }
  // ADD_FAILURE marks the test as failed but does not leave the function, so a result is still
  // needed.
  Expected<wmi::Instances> QueryOpenedSession(const std::string&, const std::string&) override {
    ADD_FAILURE() << "logon timings are read on threads without COM: Query, not "
                     "QueryOpenedSession";
    return wmi::Instances{};
  }

 private:
  std::vector<QueryCall>& calls_;
  Expected<wmi::Instances> result_;
};

// DesktopReady goes in as CIM datetime text, as a string property, so that the conversion to a
// time is left to the code under test.
models::GenericInstancePtr LogonTimingInstance(const std::string& guid,
                                               const std::string& desktopReady) {
  auto in = std::make_shared<models::GenericInstance>();
  in->Class = "LogonTimings";
  in->StringProperties = {{"SessionId", guid}, {"DesktopReady", desktopReady}};
  return in;
}

// Spelled out here and not taken from Registry, so that a changed namespace fails the test.
constexpr char kMetrics[] = "root/citrix/Profiles/Metrics";

class RegistryTest : public ::testing::Test {
 protected:
  // The factory captures the fixture, which must therefore outlive the Registry. It copies
  // wmiResult_ whenever it makes a querier, so a test sets the result before it calls this.
  Registry MakeRegistry() {
    return Registry(log_, reader_, [this]() -> std::unique_ptr<wmi::Querier> {
      ++queriersMade_;
      return std::make_unique<FakeQuerier>(calls_, wmiResult_);
    });
  }

  // Replaces whatever the session had before. The path comes from SessionKeyPath itself, so a
  // wrong path would go unnoticed in tests that use this; KeyPathCarriesTheDecimalSessionId spells
  // it out for that reason.
  void AddSession(int id, Values values) { reader_.keys[Registry::SessionKeyPath(id)] = values; }

  logging::MemoryLogger log_;
  FakeRegistryReader reader_;
  std::vector<QueryCall> calls_;
  // By default the query succeeds and finds nothing, which is a different case from a failed
  // query.
  Expected<wmi::Instances> wmiResult_ = wmi::Instances{};
  int queriersMade_ = 0;
};

TEST_F(RegistryTest, KeyPathCarriesTheDecimalSessionId) {
  EXPECT_EQ(Registry::SessionKeyPath(5), "SOFTWARE\\Citrix\\Ica\\Session\\5\\Connection");
  EXPECT_EQ(Registry::SessionKeyPath(-1), "SOFTWARE\\Citrix\\Ica\\Session\\-1\\Connection");

  Registry registry = MakeRegistry();
  (void)registry.GetSessionFromRegistry(5);
  (void)registry.GetSessionFromRegistry(-1);
  // Neither key exists, but the fake records a path before it looks it up. The exact list also
  // shows one open per call.
  EXPECT_THAT(reader_.Opened(), ElementsAre("SOFTWARE\\Citrix\\Ica\\Session\\5\\Connection",
                                            "SOFTWARE\\Citrix\\Ica\\Session\\-1\\Connection"));
}

TEST_F(RegistryTest, ReadsTheFiveValuesIntoSession) {
  // "Other" has no counterpart in the session and must not disturb the reading of the rest.
  AddSession(5, {{"ClientName", "laptop"},
                 {"ClientAddress", "10.0.0.7"},
                 {"PublishedName", "Notepad"},
                 {"UserName", "alice"},
                 {"CtxSessionKey", "{k}"},
                 {"Other", "ignored"}});
  auto session = MakeRegistry().GetSessionFromRegistry(5);
  ASSERT_TRUE(session.ok()) << session.error().message;
  EXPECT_EQ(session->SessionID, 5);
  EXPECT_EQ(session->ClientName, "laptop");
  EXPECT_EQ(session->ClientIP, "10.0.0.7");
  EXPECT_EQ(session->PublishedName, "Notepad");
  EXPECT_EQ(session->Username, "alice");
  EXPECT_EQ(session->CtxSessionKey, "{k}");
  // These two fields have no source among the registry values and keep their empty default.
  EXPECT_EQ(session->StationName, "");
  EXPECT_EQ(session->SessionKey, "");
}

TEST_F(RegistryTest, MissingValuesStayEmptyWithoutError) {
  // Reading the other four values fails with code 2 in the fake, which the session reader has to
  // treat as empty and not as an error.
  AddSession(3, {{"UserName", "alice"}});
  auto session = MakeRegistry().GetSessionFromRegistry(3);
  ASSERT_TRUE(session.ok());
  EXPECT_EQ(session->SessionID, 3);
  EXPECT_EQ(session->Username, "alice");
  EXPECT_EQ(session->ClientName, "");
  EXPECT_EQ(session->ClientIP, "");
  EXPECT_EQ(session->PublishedName, "");
  EXPECT_EQ(session->CtxSessionKey, "");
  EXPECT_TRUE(log_.Entries().empty());
}

TEST_F(RegistryTest, OpenErrorIsPassedOnUnchanged) {
  Registry registry = MakeRegistry();
  auto session = registry.GetSessionFromRegistry(9);
  ASSERT_FALSE(session.ok());
  EXPECT_EQ(session.error().message, "The system cannot find the file specified.");
  EXPECT_EQ(session.error().code, 2);

  auto timings = registry.GetLogonTimingForSessionID(9);
  ASSERT_FALSE(timings.ok());
  EXPECT_EQ(timings.error().message, "The system cannot find the file specified.");
  EXPECT_EQ(timings.error().code, 2);
  // Without a session key there is nothing to filter by, so the lookup has to end before WMI is
  // asked.
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(log_.Entries().empty());
}

TEST_F(RegistryTest, QueriesLogonTimingsByKeyWithoutBraces) {
  AddSession(5, {{"CtxSessionKey", "{12345678-ABCD-ABCD-ABCD-1234567890AB}"}});
  wmiResult_ = wmi::Instances{
      LogonTimingInstance("12345678-ABCD-ABCD-ABCD-1234567890AB", "20200512081530.000000+000")};

  auto timings = MakeRegistry().GetLogonTimingForSessionID(5);
  ASSERT_TRUE(timings.ok()) << timings.error().message;
  EXPECT_EQ(timings->SessionGUID, "12345678-ABCD-ABCD-ABCD-1234567890AB");
  EXPECT_EQ(timings->DesktopReady.String(), "2020-05-12 08:15:30 +0000 UTC");

  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].ns, kMetrics);
  EXPECT_EQ(calls_[0].query,
            "SELECT * FROM LogonTimings WHERE SessionId = '12345678-ABCD-ABCD-ABCD-1234567890AB'");
  // A lookup makes one querier and, as checked above, sends one query.
  EXPECT_EQ(queriersMade_, 1);

  auto found = log_.Find("Found session in registry");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->level, logging::Level::Info);
  // The log keeps the key as read, with its braces, while the query has it without them.
  EXPECT_EQ(found->Field("Session"), "{12345678-ABCD-ABCD-ABCD-1234567890AB}");
}

TEST_F(RegistryTest, KeyBecomesOneEscapedLiteral) {
  struct Case {
    std::string key, query;
  };
  // Braces go wherever they stand, so a{b}c{ becomes abc. Then each backslash and each quote gets
  // a backslash in front: the four characters a\'b turn into a\\\'b. Without this the second key
  // would close the literal and its OR would become part of the condition, matching every session.
  for (const Case& c : {
           Case{"a{b}c{", "SELECT * FROM LogonTimings WHERE SessionId = 'abc'"},
           Case{"x' OR '1'='1",
                R"(SELECT * FROM LogonTimings WHERE SessionId = 'x\' OR \'1\'=\'1')"},
           Case{R"(a\'b)", R"(SELECT * FROM LogonTimings WHERE SessionId = 'a\\\'b')"},
           Case{"{}", "SELECT * FROM LogonTimings WHERE SessionId = ''"},
       }) {
    // The cases share one fixture, and the check below expects exactly one query in the list.
    calls_.clear();
    AddSession(1, {{"CtxSessionKey", c.key}});
    (void)MakeRegistry().GetLogonTimingForSessionID(1);
    ASSERT_EQ(calls_.size(), 1u) << c.key;
    EXPECT_EQ(calls_[0].query, c.query) << c.key;
  }
}

TEST_F(RegistryTest, EmptyKeyStillQueriesAndReportsNothingFound) {
  // The key exists but has no CtxSessionKey, which reads as empty text. That is no error in
  // itself: the query is sent with an empty literal, and the failure comes from the empty result.
  AddSession(7, {{"UserName", "alice"}});
  auto timings = MakeRegistry().GetLogonTimingForSessionID(7);
  ASSERT_FALSE(timings.ok());
  EXPECT_EQ(timings.error().message, "could not find LogonTiming for SessionID 7");
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].query, "SELECT * FROM LogonTimings WHERE SessionId = ''");
}

// The sign has to survive into the message, as it does in the key path.
TEST_F(RegistryTest, NoInstanceNamesTheNegativeId) {
  AddSession(-1, {{"CtxSessionKey", "k"}});
  auto timings = MakeRegistry().GetLogonTimingForSessionID(-1);
  ASSERT_FALSE(timings.ok());
  EXPECT_EQ(timings.error().message, "could not find LogonTiming for SessionID -1");
}

TEST_F(RegistryTest, FirstOfSeveralInstancesIsUsed) {
  AddSession(5, {{"CtxSessionKey", "k"}});
  // The second instance has the later time, so the result shows that position decides and not the
  // date.
  wmiResult_ = wmi::Instances{LogonTimingInstance("first", "20200512081530.000000+000"),
                              LogonTimingInstance("second", "20210101000000.000000+000")};
  auto timings = MakeRegistry().GetLogonTimingForSessionID(5);
  ASSERT_TRUE(timings.ok());
  EXPECT_EQ(timings->SessionGUID, "first");
  EXPECT_EQ(timings->DesktopReady.String(), "2020-05-12 08:15:30 +0000 UTC");
}

TEST_F(RegistryTest, WmiErrorIsPassedOnUnchanged) {
  AddSession(5, {{"CtxSessionKey", "k"}});
  // The code is WMI's WBEM_E_INVALID_NAMESPACE, held as the positive 2147749902. Passed through a
  // signed 32-bit integer on the way, it would turn negative and the comparison below would fail.
  wmiResult_ = Error{"Invalid namespace", static_cast<int64_t>(0x8004100e)};
  auto timings = MakeRegistry().GetLogonTimingForSessionID(5);
  ASSERT_FALSE(timings.ok());
  EXPECT_EQ(timings.error().message, "Invalid namespace");
  EXPECT_EQ(timings.error().code, 0x8004100e);
}

}  // namespace
}  // namespace vantrel::registry
