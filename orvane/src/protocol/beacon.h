#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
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
#include "protocol/status_response.h"
#include "providers/random_number_generator.h"
#include "providers/session_id_provider.h"

namespace orvane::core {

class HttpClientContext;

// Version of this SDK as the beacon protocol knows it ("va").
inline constexpr const char* AGENT_VERSION = "8.217.20300";
// Longest name written, in bytes.
inline constexpr size_t MAX_NAME_LEN = 250;
// Between the pairs of a record and between the records of a chunk.
inline constexpr char BEACON_DATA_DELIMITER = '&';
// Subtracted from the server's beacon size to get the chunk limit.
inline constexpr int64_t CHUNK_HEADROOM_BYTES = 1024;

// What one send of a session's records brought back.
struct BeaconSendResult {
  // The last answer whose settings count: a chunk taken (below 400) or refused with a verdict
  // (4xx other than 429). Code 0 when there was none.
  StatusResponse answer;
  // The answer that ended the send and left its chunk in the cache for a later try: no answer,
  // a 5xx or a 429. Code 0 when the send was not cut short so.
  StatusResponse retry;

  bool Retried() const { return retry.ResponseCode != 0; }
  // The answer that decides what becomes of the session: the one that ended the send, else the
  // last one that counts.
  const StatusResponse& Last() const { return Retried() ? retry : answer; }
};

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

  // The session's cache entry. ClearData returns the number of records it dropped.
  int ClearData();
  bool IsEmpty() const;

  // Sending. The prefix of a chunk: the fixed part, then "vs" (and "ss" when the visit store
  // version is above 1), the transmission and session start times, and the multiplicity.
  const std::string& immutableBasicBeaconData() const { return immutableBasicBeaconData_; }
  std::string appendMutableBeaconData() const;
  // The chunk limit: the server's beacon size minus the headroom.
  int64_t chunkLimit() const;
  // The send cycle on this session's cache entry (see BeaconCache).
  void PrepareDataForSending();
  bool HasDataForSending();
  std::string GetNextBeaconChunk(std::string_view prefix, int64_t maxSize);
  int RemoveChunkedData();
  void ResetChunkedData();
  // Posts this session's cached records, chunk by chunk, through a client made from `ctx`. A
  // chunk answered below 400 is delivered, whatever its body; one answered 400 is refused. A
  // chunk answered with another error, a 429 or a 5xx, or with no answer at all (-1), goes back
  // to the cache and ends the send. A chunk whose request can never be built is dropped (logged
  // and counted) and the send goes on with the next one.
  BeaconSendResult send(HttpClientContext& ctx);
  // Drops the records the next chunk would carry (the chunk that went back to the cache last,
  // when it ended a send), counted under `reason`; returns their number.
  int DropNextChunk(DropReason reason);

 private:
  std::string createImmutableBasicBeaconData() const;
  // "et", "it", "na" (when named), "pa", "s0" and "t0" of the event-like records.
  std::string buildEvent(int eventType, std::string_view name, bool withName,
                         int32_t parentActionID, logging::Time timestamp);
  int64_t offsetMillis(logging::Time timestamp) const;
  // Passes `gateOpen` through; a closed gate counts the record as refused.
  bool admitted(bool gateOpen) const;
  void addEventData(logging::Time timestamp, std::string record);

  std::atomic<int32_t> nextID_{0};
  std::atomic<int32_t> nextSequenceNumber_{0};
  // A send of this session's first chunk got no answer and may have reached the server (the
  // post failed, or the transport sent it again): the records of the chunk that delivers them
  // are counted as sent again. Only the sender task touches it.
  bool unansweredPost_ = false;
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
