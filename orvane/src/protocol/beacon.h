#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "caching/beacon_cache.h"
#include "caching/beacon_key.h"
#include "configuration/beacon_configuration.h"
#include "configuration/server_configuration.h"
#include "logging/clock.h"
#include "logging/logger.h"
#include "logging/time.h"
#include "orvane/value.h"
#include "protocol/chunk.h"
#include "providers/random_number_generator.h"
#include "providers/session_id_provider.h"

namespace orvane::core {

// Longest name written, in bytes.
inline constexpr size_t MAX_NAME_LEN = 250;
// Between the pairs of a record and between the records of a chunk.
inline constexpr char BEACON_DATA_DELIMITER = '&';
// Subtracted from the server's beacon size to get the chunk limit.
inline constexpr int64_t CHUNK_HEADROOM_BYTES = 1024;

// What an action record is made of; the action passes it when it is left.
struct ActionRecord {
  std::string name;
  int32_t id = 0;
  int32_t parentActionID = 0;
  int32_t startSequenceNo = 0;
  int32_t endSequenceNo = 0;
  logging::Time startTime;
  logging::Time endTime;
};

// What a web request record is made of; the tracer passes it when it is stopped.
struct WebRequestRecord {
  std::string url;
  int32_t startSequenceNo = 0;
  int32_t endSequenceNo = 0;
  logging::Time startTime;
  logging::Time endTime;
  int64_t bytesSent = -1;
  int64_t bytesReceived = -1;
  int responseCode = 0;
};

// Turns what happens in one session into records of the beacon protocol (version 3) and hands
// them to the beacon cache under the session's key. It owns the wire format: keys, record
// layouts, value forms, the chunk prefix and the web request tag, and hands out the session's
// action ids and sequence numbers. Safe for use from several threads: the counters are atomic
// and everything else is fixed at creation, except the server configuration, which the beacon
// configuration guards.
class Beacon {
 public:
  // Draws the session number from `sessionIDProvider` and the traffic control value (0 to 99)
  // from `random`, and builds the fixed part of the chunk prefix. `sessionSequenceNumber` is
  // the proxy's count of sessions in this visit.
  Beacon(std::shared_ptr<logging::Logger> log, std::shared_ptr<BeaconCache> cache,
         std::shared_ptr<providers::SessionIDProvider> sessionIDProvider,
         int32_t sessionSequenceNumber, std::shared_ptr<BeaconConfiguration> configuration,
         logging::Time sessionStartTime, int64_t deviceID, std::string clientIPAddress,
         logging::Clock& clock, providers::RandomNumberGenerator& random);

  Beacon(const Beacon&) = delete;
  Beacon& operator=(const Beacon&) = delete;

  // Counters: 1, 2, 3, ... per session.
  int32_t CreateID();
  int32_t CreateSequenceNumber();

  // The session number when data collection is DATA_USER_BEHAVIOR, 1 otherwise.
  int32_t GetSessionNumber() const;
  int64_t GetVisitStoreVersion() const;
  logging::Time GetSessionStartTime() const { return sessionStartTime_; }
  const BeaconKey& key() const { return key_; }
  int64_t deviceID() const { return deviceID_; }
  const std::string& clientIPAddress() const { return clientIPAddress_; }
  int trafficControlValue() const { return trafficControlValue_; }
  const std::shared_ptr<logging::Logger>& log() const { return log_; }
  logging::Clock& clock() const { return clock_; }
  const std::shared_ptr<BeaconConfiguration>& configuration() const { return configuration_; }
  const std::shared_ptr<BeaconCache>& cache() const { return cache_; }

  // The correlation tag of a tracer; empty when data collection is DATA_OFF.
  std::string CreateTag(int32_t parentActionID, int32_t sequenceNo) const;

  // Records. Each is built and cached only when its gate is open.
  void startSession();
  void EndSession();
  void EndSessionAt(logging::Time timestamp);
  void AddAction(const ActionRecord& action);
  void AddActionAt(const ActionRecord& action, logging::Time timestamp);
  void reportEvent(int32_t parentActionID, std::string_view eventName, logging::Time timestamp);
  void reportValue(int32_t parentActionID, std::string_view valueName, const Value& value,
                   logging::Time timestamp);
  void reportError(int32_t parentActionID, std::string_view errorName, std::string_view causeName,
                   std::string_view causeDescription, std::string_view causeStackTrace,
                   logging::Time timestamp);
  void reportCrash(std::string_view errorName, std::string_view reason, std::string_view stacktrace,
                   logging::Time timestamp);
  void identifyUser(std::string_view userTag, logging::Time timestamp);
  void addWebRequest(int32_t parentActionID, const WebRequestRecord& request);

  // Gates: data capturing needs Capture, a positive multiplicity and a traffic control value
  // below the server's percentage; error capturing also needs ErrorReporting.
  bool isDataCapturingEnabled() const;
  bool isErrorCapturingEnabled() const;

  // Configuration, forwarded to the beacon configuration.
  void setServerConfigurationUpdateCallback(ServerConfigurationUpdateCallback callback);
  void InitializeServerConfiguration(std::shared_ptr<ServerConfiguration> configuration);
  void UpdateServerConfiguration(std::shared_ptr<ServerConfiguration> configuration);
  bool IsServerConfigurationSet() const;
  void EnableCapture();
  void DisableCapture();
  // The held server configuration, or the default one while none is held.
  std::shared_ptr<ServerConfiguration> serverConfiguration() const;

  // The session's records: those in the cache and the chunk kept for another try. ClearData drops
  // them all and returns their number.
  int ClearData();
  bool IsEmpty() const;

  // Sending. The prefix of a chunk: the fixed part, then "vs" (and "ss" when the visit store
  // version is above 1), the transmission and session start times, and the multiplicity.
  const std::string& immutableBasicBeaconData() const { return immutableBasicBeaconData_; }
  std::string appendMutableBeaconData() const;
  // The chunk limit: the server's beacon size minus the headroom.
  int64_t chunkLimit() const;
  // The chunk the session's next post carries, taken out: the one kept from an earlier try, else
  // the next records of the cache behind a prefix built now, as many as the chunk limit allows
  // and none numbered above `maxSequence`. None when no record waits, or when none fits behind
  // the prefix (they then keep waiting).
  std::optional<Chunk> NextChunk(uint64_t maxSequence = UINT64_MAX);
  // Keeps `chunk` for the session's next post, ahead of the records in the cache.
  void KeepChunk(Chunk chunk);
  // The kept chunk, taken out; none when there is none.
  std::optional<Chunk> TakeKeptChunk();
  // The lowest record number of the kept chunk; 0 when there is none.
  uint64_t LowestKeptSequence() const;

 private:
  std::string createImmutableBasicBeaconData() const;
  // "et", "it", "na" (when named), "pa", "s0" and "t0" of the event-like records.
  std::string buildEvent(int eventType, std::string_view name, bool withName,
                         int32_t parentActionID, logging::Time timestamp);
  int64_t offsetMillis(logging::Time timestamp) const;
  // Passes `gateOpen` through; a closed gate counts the record as refused.
  bool admitted(bool gateOpen) const;
  void addEventData(logging::Time timestamp, std::string record);

  // The prefix of a chunk built now: before "tx", and after it.
  std::pair<std::string, std::string> prefixParts() const;

  std::atomic<int32_t> nextID_{0};
  std::atomic<int32_t> nextSequenceNumber_{0};
  mutable std::mutex keptMutex_;
  std::optional<Chunk> kept_;
  BeaconKey key_;
  const logging::Time sessionStartTime_;
  const int64_t deviceID_;
  const std::string clientIPAddress_;
  std::string immutableBasicBeaconData_;
  const std::shared_ptr<BeaconConfiguration> configuration_;
  int trafficControlValue_;
  const std::shared_ptr<logging::Logger> log_;
  const std::shared_ptr<BeaconCache> cache_;
  const std::shared_ptr<providers::SessionIDProvider> sessionIDProvider_;
  logging::Clock& clock_;
};

}  // namespace orvane::core
