// The beacon's send path up to the transport for 1 MiB of cached records of one session (taking
// chunks from the cache, putting the prefix in front, gzipping each chunk), against zlib
// compressing the same bytes in one call.

#include <benchmark/benchmark.h>

#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

#include "bench_doubles.h"
#include "caching/beacon_cache.h"
#include "configuration/beacon_configuration.h"
#include "configuration/http_client_configuration.h"
#include "configuration/orvane_configuration.h"
#include "configuration/privacy_configuration.h"
#include "configuration/server_configuration.h"
#include "launch_records.h"
#include "logging/clock.h"
#include "protocol/beacon.h"
#include "providers/random_number_generator.h"
#include "providers/session_id_provider.h"
#include "ratio_reporter.h"
#include "sending/beacon_sending_context.h"
#include "sending/delivery.h"
#include "session/session.h"
#include "utils/percent_encode.h"

namespace orvane::bench {
namespace {

constexpr size_t SESSION_BYTES = 1 << 20;

const std::vector<std::string>& SessionRecords() {
  static const std::vector<std::string> records = LaunchRecordsOfSize(SESSION_BYTES);
  return records;
}

int64_t TotalSize(const std::vector<std::string>& records) {
  int64_t total = 0;
  for (const auto& r : records)
    total += static_cast<int64_t>(r.size());
  return total;
}

// One session's beacon over its own cache, and a sending context whose transport takes every
// request with 200.
struct SendingSetup {
  SendingSetup() {
    orvaneConfiguration->ApplicationID = "bench-app";
    orvaneConfiguration->PercentEncodedApplicationID = utils::PercentEncode("bench-app");
    orvaneConfiguration->ApplicationName = "Vantrel";
    orvaneConfiguration->ApplicationVersion = "1.1.7";
    orvaneConfiguration->OperatingSystem = "Orvane 1.1.7";
    orvaneConfiguration->Manufacturer = "Quillon";
    orvaneConfiguration->ModelID = "OrvaneDevice";
    orvaneConfiguration->DeviceID = 42;
    httpClientConfiguration->BaseURL = "http://collector.invalid/mbeacon";
    httpClientConfiguration->ApplicationID = "bench-app";
    httpClientConfiguration->ServerID = 1;
    httpClientConfiguration->Technology = "orvn";
    auto beaconConfiguration = std::make_shared<BeaconConfiguration>(
        orvaneConfiguration, nullptr, httpClientConfiguration, privacyConfiguration);
    beaconConfiguration->InitializeServerConfiguration(DefaultServerConfiguration());
    beacon = std::make_shared<core::Beacon>(
        log, cache, std::make_shared<providers::SessionIDProvider>(1), 0, beaconConfiguration,
        clock.Now(), 42, "10.20.30.40", clock, *random);
    session = core::Session::NewSession(log, nullptr, beacon, clock.Now());
  }

  void Fill(const std::vector<std::string>& records) {
    const logging::Time now = clock.Now();
    for (const std::string& r : records) {
      if (r.starts_with("et=1&"))
        cache->AddActionData(beacon->key(), now, r);
      else
        cache->AddEventData(beacon->key(), now, r);
    }
  }

  logging::Clock& clock = logging::Clock::System();
  std::shared_ptr<logging::Logger> log = std::make_shared<QuietLogger>();
  std::shared_ptr<providers::RandomNumberGenerator> random =
      providers::RandomNumberGenerator::Process();
  std::shared_ptr<OrvaneConfiguration> orvaneConfiguration =
      std::make_shared<OrvaneConfiguration>();
  std::shared_ptr<PrivacyConfiguration> privacyConfiguration =
      std::make_shared<PrivacyConfiguration>();
  std::shared_ptr<HttpClientConfiguration> httpClientConfiguration =
      std::make_shared<HttpClientConfiguration>();
  std::shared_ptr<BeaconCache> cache = std::make_shared<BeaconCache>(log);
  std::shared_ptr<core::Beacon> beacon;
  std::shared_ptr<core::Session> session;
  std::shared_ptr<AnsweringTransport> transport = std::make_shared<AnsweringTransport>(200);
  core::BeaconSendingContext context{log, httpClientConfiguration, clock, transport};
  core::Delivery delivery{{}, nullptr};
};

void SendSessionRecords(benchmark::State& state) {
  const std::vector<std::string>& records = SessionRecords();
  SendingSetup setup;
  for (auto _ : state) {
    state.PauseTiming();
    setup.Fill(records);
    state.ResumeTiming();
    const core::Delivery::Sent sent = setup.delivery.SendSession(setup.context, *setup.session);
    if (sent.Last().ResponseCode != 200 || !setup.cache->IsEmpty(setup.beacon->key())) {
      state.SkipWithError("the records were not all sent");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * TotalSize(records));
  const double iterations = static_cast<double>(state.iterations());
  state.counters["requests_per_session"] =
      iterations > 0 ? static_cast<double>(setup.transport->requests()) / iterations : 0;
  state.counters["gzip_bytes_per_session"] =
      iterations > 0 ? static_cast<double>(setup.transport->bodyBytes()) / iterations : 0;
}

void CompressSessionRecordsInOneCall(benchmark::State& state) {
  // The bytes the send path compresses, without the prefixes: the records joined by '&'.
  std::string joined;
  for (const std::string& r : SessionRecords()) {
    if (!joined.empty()) joined += '&';
    joined += r;
  }
  std::vector<Bytef> out(compressBound(static_cast<uLong>(joined.size())));
  uLongf outSize = 0;
  for (auto _ : state) {
    outSize = static_cast<uLongf>(out.size());
    if (compress2(out.data(), &outSize, reinterpret_cast<const Bytef*>(joined.data()),
                  static_cast<uLong>(joined.size()), Z_DEFAULT_COMPRESSION) != Z_OK) {
      state.SkipWithError("compress2 failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(joined.size()));
  state.counters["compressed_bytes"] = static_cast<double>(outSize);
}

BENCHMARK(SendSessionRecords)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(CompressSessionRecordsInOneCall)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane::bench

int main(int argc, char** argv) {
  return orvane::bench::RunWithRatios(
      argc, argv,
      {{"SendSessionRecords", "CompressSessionRecordsInOneCall", "send path / zlib in one call"}});
}
