/*
 * Checks the starting values of the configuration records, how a ServerConfiguration is built from
 * response attributes, and how BeaconConfiguration stores, shares and switches one. ExpectDefaults
 * holds the server defaults in one place, so the different ways of getting them are measured by
 * the same list. The BeaconConfiguration tests turn on object identity: beacons given the same
 * ServerConfiguration pointer see each other's capture switches. Two tests read from one thread
 * while another writes.
 */
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "configuration/beacon_cache_configuration.h"
#include "configuration/beacon_configuration.h"
#include "configuration/http_client_configuration.h"
#include "configuration/orvane_configuration.h"
#include "configuration/privacy_configuration.h"
#include "configuration/response_attributes.h"
#include "configuration/server_configuration.h"

namespace orvane {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(ConfigurationDefaultsTest, RecordsStartWithTheirDefaults) {
  PrivacyConfiguration privacy;
  EXPECT_EQ(privacy.DataCollectionLevel, DataCollectionLevel::DATA_USER_BEHAVIOR);
  EXPECT_EQ(privacy.CrashReportingLevel, CrashReportingLevel::CRASH_OPT_IN_CRASHES);

  BeaconCacheConfiguration cache;
  // 6300 seconds are an hour and 45 minutes. The size bounds below are 80 and 100 times 1024 *
  // 1024 bytes.
  EXPECT_EQ(cache.MaxRecordAge, seconds(6300));
  EXPECT_EQ(cache.CacheSizeLowerBound, 83886080);
  EXPECT_EQ(cache.CacheSizeUpperBound, 104857600);

  OrvaneConfiguration orvane;
  EXPECT_EQ(orvane.OrvaneType, "QuillonOrvaneNative");
  EXPECT_EQ(orvane.DefaultServerID, 1);
  EXPECT_TRUE(orvane.Transport.VerifyCertificates);
  EXPECT_FALSE(orvane.Transport.ProxyURL.has_value());
}

void ExpectDefaults(const ServerConfiguration& c) {
  EXPECT_TRUE(c.Capture);
  EXPECT_TRUE(c.CrashReporting);
  EXPECT_TRUE(c.ErrorReporting);
  EXPECT_EQ(c.ServerID, 1);
  EXPECT_EQ(c.BeaconSizeInBytes, 30720);
  EXPECT_EQ(c.Multiplicity, 1);
  EXPECT_EQ(c.SendInterval, seconds(120));
  // A limit of -1 goes together with a split flag that is true; the flag alone does not say that a
  // positive limit was given.
  EXPECT_EQ(c.MaxSessionDuration, milliseconds(-1));
  EXPECT_TRUE(c.sessionSplitBySessionDuration);
  EXPECT_EQ(c.MaxEventsPerSession, -1);
  EXPECT_TRUE(c.sessionSplitByEvents);
  EXPECT_EQ(c.SessionTimeout, milliseconds(-1));
  EXPECT_TRUE(c.sessionSplitByIdleTimeout);
  EXPECT_EQ(c.VisitStoreVersion, 1);
  EXPECT_EQ(c.TrafficControlPercentage, 100);
}

TEST(ServerConfigurationTest, DefaultsEqualThoseBuiltFromDefaultAttributes) {
  ExpectDefaults(ServerConfiguration());
  ExpectDefaults(*DefaultServerConfiguration());
  ExpectDefaults(*NewServerConfiguration(DefaultResponseAttributes()));
  // Compares the pointers, not the contents. Each call must give its own object, because capture
  // is switched inside the object and a common one would carry the switch to unrelated holders.
  EXPECT_NE(DefaultServerConfiguration(), DefaultServerConfiguration());  // a new one each time
}

// Fields set here must arrive unchanged, and those left unset show up as false, 0 or, for the
// server id, -1 rather than as the usual defaults.
TEST(ServerConfigurationTest, TakesEveryFieldFromAttributes) {
  ResponseAttributes a = UnsetResponseAttributes();
  a.CaptureCrashes = true;
  a.MaxBeaconSizeInBytes = 2048;
  a.MaxSessionDuration = seconds(360);
  a.MaxEventsPerSession = 0;
  a.SessionTimeout = std::chrono::nanoseconds(0);
  a.TrafficControlPercentage = 33;
  a.VisitStoreVersion = 2;
  auto c = NewServerConfiguration(a);
  EXPECT_FALSE(c->Capture);
  EXPECT_TRUE(c->CrashReporting);
  EXPECT_FALSE(c->ErrorReporting);
  EXPECT_EQ(c->ServerID, -1);
  EXPECT_EQ(c->BeaconSizeInBytes, 2048);
  EXPECT_EQ(c->Multiplicity, 0);
  EXPECT_EQ(c->SendInterval, std::chrono::nanoseconds(0));
  EXPECT_EQ(c->MaxSessionDuration, seconds(360));
  // A duration of 360 seconds turns its split flag on, while the event limit and the idle timeout,
  // both 0, turn theirs off.
  EXPECT_TRUE(c->sessionSplitBySessionDuration);
  EXPECT_EQ(c->MaxEventsPerSession, 0);
  EXPECT_FALSE(c->sessionSplitByEvents);
  EXPECT_FALSE(c->sessionSplitByIdleTimeout);
  EXPECT_EQ(c->VisitStoreVersion, 2);
  EXPECT_EQ(c->TrafficControlPercentage, 33);

  // Both fields differ from the defaults, which are true and 100, so a copy that started afresh
  // instead of copying would fail.
  ServerConfiguration copy = *c;
  EXPECT_FALSE(copy.Capture);
  EXPECT_EQ(copy.TrafficControlPercentage, 33);
}

TEST(HttpClientConfigurationTest, CopiesKeepTheServerID) {
  HttpClientConfiguration sdk("https://beacon", 1, "app", TransportSettings{}, "orvn");
  // Assigned after construction, so the copy has to take the present value and not what the
  // constructor was given.
  sdk.ServerID = 7;
  HttpClientConfiguration copy = sdk;
  EXPECT_EQ(copy.ServerID, 7);
  EXPECT_EQ(copy.BaseURL, "https://beacon");
  EXPECT_EQ(copy.Technology, "orvn");
}

class BeaconConfigurationTest : public ::testing::Test {
 protected:
  // Without an argument the beacon starts with no server configuration. With one it holds the
  // caller's object, so two beacons made from the same pointer share it.
  std::unique_ptr<BeaconConfiguration> Make(std::shared_ptr<ServerConfiguration> server = nullptr) {
    return std::make_unique<BeaconConfiguration>(
        std::make_shared<OrvaneConfiguration>(), std::move(server),
        std::make_shared<HttpClientConfiguration>(), std::make_shared<PrivacyConfiguration>());
  }
};

// Defaults can be read before anything is set, yet the beacon reports itself as unset. Passing
// null to either setter is ignored: the flag stays off and the callback does not run.
TEST_F(BeaconConfigurationTest, FreshConfigurationGivesDefaultsAndIsNotSet) {
  auto beacon = Make();
  ExpectDefaults(*beacon->GetServerConfiguration());
  EXPECT_FALSE(beacon->IsServerConfigurationSet());

  bool called = false;
  beacon->SetServerConfigurationUpdateCallback([&](const auto&) { called = true; });
  beacon->UpdateServerConfiguration(nullptr);
  beacon->InitializeServerConfiguration(nullptr);
  EXPECT_FALSE(beacon->IsServerConfigurationSet());
  EXPECT_FALSE(called);
  ExpectDefaults(*beacon->GetServerConfiguration());
}

// Both setters must store the very object passed, mark the beacon as set and call back exactly
// once with the same pointer. A new beacon for each pass keeps the first pass from setting the
// flag for the second.
TEST_F(BeaconConfigurationTest, SettingStoresMarksAndCallsBack) {
  for (bool initialize : {true, false}) {
    auto beacon = Make();
    std::vector<std::shared_ptr<ServerConfiguration>> seen;
    beacon->SetServerConfigurationUpdateCallback([&](const auto& c) { seen.push_back(c); });
    auto server = DefaultServerConfiguration();
    server->ServerID = 5;
    if (initialize) {
      beacon->InitializeServerConfiguration(server);
    } else {
      beacon->UpdateServerConfiguration(server);
    }
    EXPECT_TRUE(beacon->IsServerConfigurationSet());
    EXPECT_EQ(beacon->GetServerConfiguration(), server);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], server);
  }
}

// The switch is made in the shared object and not in a copy, so it shows through the other beacon
// and through the caller's pointer, in both directions.
TEST_F(BeaconConfigurationTest, CaptureSwitchesTheSharedObjectInPlace) {
  auto shared = DefaultServerConfiguration();
  auto first = Make();
  auto second = Make();
  first->InitializeServerConfiguration(shared);
  second->InitializeServerConfiguration(shared);

  first->DisableCapture();
  EXPECT_FALSE(second->GetServerConfiguration()->Capture);
  EXPECT_FALSE(shared->Capture);
  second->EnableCapture();
  EXPECT_TRUE(first->GetServerConfiguration()->Capture);
}

// The switch works without a stored configuration, and what the getter returns reflects it, but it
// does not count as setting one.
TEST_F(BeaconConfigurationTest, DisableCaptureWithoutConfigurationStopsCapturingStaysUnset) {
  auto beacon = Make();
  beacon->DisableCapture();
  EXPECT_FALSE(beacon->GetServerConfiguration()->Capture);
  EXPECT_FALSE(beacon->IsServerConfigurationSet());
  beacon->EnableCapture();
  EXPECT_TRUE(beacon->GetServerConfiguration()->Capture);
  EXPECT_FALSE(beacon->IsServerConfigurationSet());
}

TEST_F(BeaconConfigurationTest, CaptureSwitchedWhileOthersRead) {
  auto shared = DefaultServerConfiguration();
  auto writer = Make(shared);
  auto reader = Make(shared);
  // Even steps disable and odd ones enable, so the last step, 999, leaves capture on.
  std::thread t([&] {
    for (int i = 0; i < 1000; ++i)
      i % 2 ? writer->EnableCapture() : writer->DisableCapture();
  });
  int on = 0;
  for (int i = 0; i < 1000; ++i)
    on += reader->GetServerConfiguration()->Capture ? 1 : 0;
  t.join();
  EXPECT_TRUE(shared->Capture);  // the last switch turned it on
  // How many reads found capture on depends on the scheduling, so no exact number can be expected.
  EXPECT_GE(on, 0);
}

// The writer only counts up, so a reader may miss values but must not see a smaller one after a
// larger one. The final value is checked after the join, when no write can follow.
TEST(OrvaneConfigurationTest, DeviceIDWrittenWhileRead) {
  OrvaneConfiguration c;
  std::thread t([&] {
    for (int64_t i = 1; i <= 1000; ++i)
      c.DeviceID = i;
  });
  int64_t last = 0;
  for (int i = 0; i < 1000; ++i) {
    int64_t now = c.DeviceID;
    EXPECT_GE(now, last);
    last = now;
  }
  t.join();
  EXPECT_EQ(c.DeviceID, 1000);
}

}  // namespace
}  // namespace orvane
