#pragma once

// Helpers for the SDK tests: sessions and beacons over a real beacon cache, a fake clock and a
// fixed random source, and a reader that takes the records back out of the cache.

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "accounting/sending_counters.h"
#include "caching/beacon_cache.h"
#include "configuration/beacon_configuration.h"
#include "configuration/http_client_configuration.h"
#include "configuration/orvane_configuration.h"
#include "configuration/privacy_configuration.h"
#include "configuration/server_configuration.h"
#include "logging/clock.h"
#include "logging/memory_logger.h"
#include "objects/child_list.h"
#include "protocol/beacon.h"
#include "providers/random_number_generator.h"
#include "providers/session_id_provider.h"
#include "session/session.h"
#include "utils/percent_encode.h"

namespace orvane::testing {

class FixedRandom final : public providers::RandomNumberGenerator {
 public:
  int64_t NextInt63() override { return int63; }
  int32_t NextIntn(int32_t n) override { return intn < n ? intn : n - 1; }

  int64_t int63 = int64_t{1234} << 32;  // session number offset 1234
  int32_t intn = 0;                     // traffic control value
};

// A parent that only keeps its list, to watch children report their closing.
class RecordingParent final : public core::CompositeBase {
 public:
  int32_t getActionID() override { return orvane::DEFAULT_ACTION_ID; }
  void onChildClosed(const std::shared_ptr<core::OrvaneObject>& child) override {
    ++closedReports;
    removeChildFromList(child);
  }
  int closedReports = 0;
};

// One record as its key=value pairs, in order.
struct Record {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string text;

  bool Has(const std::string& key) const {
    for (const auto& p : pairs) {
      if (p.first == key) return true;
    }
    return false;
  }
  std::string Get(const std::string& key) const {
    for (const auto& p : pairs) {
      if (p.first == key) return p.second;
    }
    return "<missing " + key + ">";
  }
  int Int(const std::string& key) const { return std::stoi(Get(key)); }
  std::vector<std::string> Keys() const {
    std::vector<std::string> keys;
    for (const auto& p : pairs)
      keys.push_back(p.first);
    return keys;
  }
};

inline Record ParseRecord(const std::string& text) {
  Record r;
  r.text = text;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t amp = text.find('&', pos);
    if (amp == std::string::npos) amp = text.size();
    const std::string pair = text.substr(pos, amp - pos);
    const size_t eq = pair.find('=');
    r.pairs.emplace_back(pair.substr(0, eq), eq == std::string::npos ? "" : pair.substr(eq + 1));
    pos = amp + 1;
  }
  return r;
}

// The session start time of every fixture session: 2020-06-01 12:00:00 UTC.
inline logging::Time StartTime() {
  return logging::FakeClock().Now();
}

class CoreFixture {
 public:
  CoreFixture() {
    orvaneConfiguration->ApplicationID = "app_id 1";
    orvaneConfiguration->PercentEncodedApplicationID = utils::PercentEncode("app_id 1");
    orvaneConfiguration->ApplicationName = "Vantrel";
    orvaneConfiguration->ApplicationVersion = "1.1.7";
    orvaneConfiguration->OperatingSystem = "Orvane 1.1.7";
    orvaneConfiguration->Manufacturer = "Quillon";
    orvaneConfiguration->ModelID = "OrvaneDevice";
    orvaneConfiguration->DeviceID = 42;
    httpClientConfiguration->ServerID = 1;
  }

  // A beacon configuration holding (and configured with) `serverConfiguration`.
  std::shared_ptr<BeaconConfiguration> NewBeaconConfiguration() {
    auto configuration = std::make_shared<BeaconConfiguration>(
        orvaneConfiguration, nullptr, httpClientConfiguration, privacyConfiguration);
    configuration->InitializeServerConfiguration(serverConfiguration);
    return configuration;
  }

  // Each beacon gets a cache of its own, so that sessions with the same number do not share
  // an entry; `cache` is the newest one.
  std::shared_ptr<core::Beacon> NewBeacon(int32_t sessionSequenceNumber = 0,
                                          std::string ip = "10.0.0.1") {
    cache = std::make_shared<BeaconCache>(log, nullptr, counters);
    auto provider = std::make_shared<providers::SessionIDProvider>(
        providers::SessionIDProvider::FromRandom(random));
    return std::make_shared<core::Beacon>(
        log, cache, provider, sessionSequenceNumber, NewBeaconConfiguration(), clock.Now(),
        orvaneConfiguration->DeviceID.load(), std::move(ip), clock, random);
  }

  std::shared_ptr<core::Session> NewSession(
      const std::shared_ptr<core::OrvaneComposite>& parent = nullptr) {
    auto beacon = NewBeacon();
    const auto start = beacon->GetSessionStartTime();
    return core::Session::NewSession(log, parent, std::move(beacon), start);
  }

  // The records cached for `key`: event records in the order they were added, then action
  // records in the order they were added. Leaves them in the cache.
  std::vector<Record> Records(const BeaconKey& key) { return Records(*cache, key); }
  static std::vector<Record> Records(BeaconCache& cache, const BeaconKey& key) {
    std::vector<Record> records;
    for (const BeaconCacheRecord& record : cache.WaitingRecords(key))
      records.push_back(ParseRecord(record.data));
    return records;
  }
  std::vector<Record> Records(const core::Session& session) {
    return Records(*session.beacon()->cache(), session.beacon()->key());
  }
  std::vector<std::string> Texts(const core::Session& session) {
    std::vector<std::string> texts;
    for (const auto& r : Records(session))
      texts.push_back(r.text);
    return texts;
  }

  logging::FakeClock clock;
  std::shared_ptr<logging::MemoryLogger> log = std::make_shared<logging::MemoryLogger>();
  // Shared by every cache the fixture makes.
  std::shared_ptr<SendingCounters> counters = std::make_shared<SendingCounters>();
  std::shared_ptr<BeaconCache> cache = std::make_shared<BeaconCache>(log, nullptr, counters);
  FixedRandom random;
  std::shared_ptr<OrvaneConfiguration> orvaneConfiguration =
      std::make_shared<OrvaneConfiguration>();
  std::shared_ptr<PrivacyConfiguration> privacyConfiguration =
      std::make_shared<PrivacyConfiguration>();
  std::shared_ptr<HttpClientConfiguration> httpClientConfiguration =
      std::make_shared<HttpClientConfiguration>();
  std::shared_ptr<ServerConfiguration> serverConfiguration =
      std::make_shared<ServerConfiguration>();
};

}  // namespace orvane::testing
