/*
 * Formats what happens in one session as key=value records, stores them in the beacon cache under
 * the session's key, and later takes them out as chunks for posting. A reporting call passes a
 * capture gate, builds its record with RecordBuilder, and passes a gate again before the cache
 * gets the record. NextChunk hands out the kept chunk first, otherwise cached records behind a
 * prefix made of the part fixed at construction and values of the current server configuration.
 * The kept chunk is shared under keptMutex_, while ids and sequence numbers come from atomic
 * counters.
 */
#include "protocol/beacon.h"

#include <algorithm>
#include <chrono>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "protocol/event_type.h"
#include "protocol/protocol_constants.h"
#include "protocol/record_builder.h"

namespace orvane::core {

namespace {

// Truncates toward zero: 1,999,999 ns gives 1 and -1,500,000 ns gives -1.
int64_t Millis(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

int Code(EventType type) {
  return static_cast<int>(type);
}

EventType ValueEventType(const Value& value) {
  if (value.IsFloatingPoint()) return EventType::VALUE_DOUBLE;
  if (value.IsInteger()) return EventType::VALUE_INT;
  return EventType::VALUE_STRING;
}

}  // namespace

Beacon::Beacon(std::shared_ptr<logging::Logger> log, std::shared_ptr<BeaconCache> cache,
               std::shared_ptr<providers::SessionIDProvider> sessionIDProvider,
               int32_t sessionSequenceNumber, std::shared_ptr<BeaconConfiguration> configuration,
               logging::Time sessionStartTime, int64_t deviceID, std::string clientIPAddress,
               logging::Clock& clock, providers::RandomNumberGenerator& random)
    : sessionStartTime_(sessionStartTime),
      deviceID_(deviceID),
      clientIPAddress_(std::move(clientIPAddress)),
      configuration_(std::move(configuration)),
      trafficControlValue_(random.NextIntn(100)),
      log_(std::move(log)),
      cache_(std::move(cache)),
      sessionIDProvider_(std::move(sessionIDProvider)),
      clock_(clock) {
  // The key must be filled before the fixed prefix is built, because
  // createImmutableBasicBeaconData writes "sn" through GetSessionNumber, which may read
  // key_.BeaconId.
  key_.BeaconId = sessionIDProvider_->GetNextSessionID();
  key_.BeaconSeqNo = sessionSequenceNumber;
  immutableBasicBeaconData_ = createImmutableBasicBeaconData();
}

int32_t Beacon::CreateID() {
  // fetch_add returns the value before the increment, so the first caller gets 1 and concurrent
  // callers get different numbers.
  return nextID_.fetch_add(1) + 1;
}

int32_t Beacon::CreateSequenceNumber() {
  return nextSequenceNumber_.fetch_add(1) + 1;
}

int32_t Beacon::GetSessionNumber() const {
  if (configuration_->GetPrivacyConfiguration()->DataCollectionLevel ==
      DataCollectionLevel::DATA_USER_BEHAVIOR) {
    return key_.BeaconId;
  }
  return 1;
}

int64_t Beacon::GetVisitStoreVersion() const {
  return serverConfiguration()->VisitStoreVersion;
}

std::shared_ptr<ServerConfiguration> Beacon::serverConfiguration() const {
  return configuration_->GetServerConfiguration();
}

// The constructor stores the result, so the chunks of a session carry the privacy levels and
// session number as they were at construction. "an", "os", "mf" and "md" are left out when empty;
// "ap" and "vn" are written even then.
std::string Beacon::createImmutableBasicBeaconData() const {
  const auto& orvane = *configuration_->GetOrvaneConfiguration();
  const auto& privacy = *configuration_->GetPrivacyConfiguration();
  RecordBuilder b;
  b.Add("vv", PROTOCOL_VERSION)
      .Add("va", SDK_VERSION)
      .Add("ap", orvane.ApplicationID)
      .AddIfNotEmpty("an", orvane.ApplicationName)
      .Add("vn", orvane.ApplicationVersion)
      .Add("pt", PLATFORM_TYPE_ORVANE)
      .Add("tt", configuration_->GetHttpClientConfiguration()->Technology)
      .Add("vi", deviceID_)
      .Add("sn", GetSessionNumber())
      .Add("ip", clientIPAddress_)
      .AddIfNotEmpty("os", orvane.OperatingSystem)
      .AddIfNotEmpty("mf", orvane.Manufacturer)
      .AddIfNotEmpty("md", orvane.ModelID)
      .Add("dl", static_cast<int64_t>(privacy.DataCollectionLevel))
      .Add("cl", static_cast<int64_t>(privacy.CrashReportingLevel));
  return b.Take();
}

std::pair<std::string, std::string> Beacon::prefixParts() const {
  // One configuration object serves "vs", "ss" and "mp", so an update arriving in between cannot
  // mix values of two configurations. The split into head and tail leaves the place where
  // Chunk::Body writes "tx".
  const auto server = serverConfiguration();
  RecordBuilder head;
  head.AddRaw(immutableBasicBeaconData_);
  head.Add("vs", server->VisitStoreVersion);
  if (server->VisitStoreVersion > 1) head.Add("ss", key_.BeaconSeqNo);
  RecordBuilder tail;
  tail.Add("tv", sessionStartTime_.UnixMillis()).Add("mp", server->Multiplicity);
  return {head.Take(), tail.Take()};
}

std::string Beacon::appendMutableBeaconData() const {
  // A chunk without records makes Body return the prefix alone.
  Chunk prefix;
  std::tie(prefix.prefixHead, prefix.prefixTail) = prefixParts();
  return prefix.Body(clock_.Now());
}

// The result can be negative: a beacon size of 500 gives 500 - 1024 = -524, while 30720 gives
// 29696.
int64_t Beacon::chunkLimit() const {
  // Sizes below the headroom leave room for nothing alike; held there, none can overflow.
  return std::max(serverConfiguration()->BeaconSizeInBytes, int64_t{0}) - CHUNK_HEADROOM_BYTES;
}

std::string Beacon::CreateTag(int32_t parentActionID, int32_t sequenceNo) const {
  if (configuration_->GetPrivacyConfiguration()->DataCollectionLevel ==
      DataCollectionLevel::DATA_OFF) {
    return {};
  }
  // The visit part joins the session number without an underscore. With server id 1, device 42,
  // session number 1, visit store version 2, session sequence number 7, application "app", parent
  // action 3 and sequence number 5, the tag is MT_3_1_42_1-7_app_3_1_5.
  const std::string visit =
      GetVisitStoreVersion() > 1 ? fmt::format("-{}", key_.BeaconSeqNo) : std::string();
  return fmt::format("MT_{}_{}_{}_{}{}_{}_{}_1_{}", PROTOCOL_VERSION,
                     configuration_->GetHttpClientConfiguration()->ServerID.load(), deviceID_,
                     GetSessionNumber(), visit,
                     configuration_->GetOrvaneConfiguration()->PercentEncodedApplicationID,
                     parentActionID, sequenceNo);
}

// The traffic control value is drawn once per beacon, so a session keeps its place when the
// percentage changes. A percentage of 30 admits the values 0 to 29, 100 admits every session and 0
// admits none.
bool Beacon::isDataCapturingEnabled() const {
  const auto server = serverConfiguration();
  return server->Capture.load() && server->Multiplicity > 0 &&
         trafficControlValue_ < server->TrafficControlPercentage;
}

bool Beacon::isErrorCapturingEnabled() const {
  // The data capturing tests are repeated here on a single configuration object; calling
  // isDataCapturingEnabled would fetch a second one, which might differ.
  const auto server = serverConfiguration();
  return server->Capture.load() && server->Multiplicity > 0 &&
         trafficControlValue_ < server->TrafficControlPercentage && server->ErrorReporting;
}

bool Beacon::admitted(bool gateOpen) const {
  // Counters may be absent. Callers return at the first closed gate, so a record tested twice is
  // still counted as refused only once.
  if (!gateOpen && cache_->counters()) cache_->counters()->Refused();
  return gateOpen;
}

int64_t Beacon::offsetMillis(logging::Time timestamp) const {
  return Millis(timestamp - sessionStartTime_);
}

// Each call uses up a sequence number, even if addEventData then refuses the record, so the
// numbers in the cache can have gaps. Callers test their gate first to avoid drawing one in vain.
std::string Beacon::buildEvent(int eventType, std::string_view name, bool withName,
                               int32_t parentActionID, logging::Time timestamp) {
  RecordBuilder b;
  b.Add("et", static_cast<int64_t>(eventType)).Add("it", int64_t{1});
  if (withName) b.Add("na", RecordBuilder::TruncateName(name));
  b.Add("pa", parentActionID).Add("s0", CreateSequenceNumber()).Add("t0", offsetMillis(timestamp));
  return b.Take();
}

void Beacon::addEventData(logging::Time timestamp, std::string record) {
  // The gate is tested once more: capture may have been switched off while the record was built.
  if (!admitted(isDataCapturingEnabled())) return;
  cache_->AddEventData(key_, timestamp, std::move(record));
}

void Beacon::startSession() {
  if (!admitted(isDataCapturingEnabled())) return;
  // The session start is both the record time and the base of the offset, so "t0" is 0.
  addEventData(sessionStartTime_, buildEvent(Code(EventType::SESSION_START), {}, false,
                                             DEFAULT_ACTION_ID, sessionStartTime_));
}

void Beacon::EndSession() {
  EndSessionAt(clock_.Now());
}

void Beacon::EndSessionAt(logging::Time timestamp) {
  if (!admitted(isDataCapturingEnabled())) return;
  addEventData(timestamp,
               buildEvent(Code(EventType::SESSION_END), {}, false, DEFAULT_ACTION_ID, timestamp));
}

void Beacon::AddAction(const ActionRecord& action) {
  AddActionAt(action, clock_.Now());
}

void Beacon::AddActionAt(const ActionRecord& action, logging::Time timestamp) {
  // This test comes before the privacy and capture tests, so a missing name is logged even when
  // nothing would be recorded.
  if (action.name.empty()) {
    log_->Error("Attempted to start an action without a name.");
    return;
  }
  // Actions dropped for privacy return before admitted and are therefore not counted as refused.
  if (configuration_->GetPrivacyConfiguration()->DataCollectionLevel ==
      DataCollectionLevel::DATA_OFF) {
    return;
  }
  if (!admitted(isDataCapturingEnabled())) return;
  RecordBuilder b;
  // Both sequence numbers come from the action record, so buildEvent, which would draw a new one,
  // cannot be used here.
  b.Add("et", static_cast<int64_t>(Code(EventType::ACTION)))
      .Add("it", int64_t{1})
      .Add("na", RecordBuilder::TruncateName(action.name))
      .Add("ca", action.id)
      .Add("pa", action.parentActionID)
      .Add("s0", action.startSequenceNo)
      .Add("t0", offsetMillis(timestamp))
      .Add("s1", action.endSequenceNo)
      .Add("t1", Millis(action.endTime - action.startTime));
  // The second gate test is written out because the record goes to the cache's action data and so
  // bypasses addEventData.
  if (!admitted(isDataCapturingEnabled())) return;
  cache_->AddActionData(key_, timestamp, b.Take());
}

void Beacon::reportEvent(int32_t parentActionID, std::string_view eventName,
                         logging::Time timestamp) {
  if (!admitted(isDataCapturingEnabled())) return;
  addEventData(timestamp, buildEvent(Code(EventType::NAMED_EVENT), eventName, true, parentActionID,
                                     timestamp));
}

void Beacon::reportValue(int32_t parentActionID, std::string_view valueName, const Value& value,
                         logging::Time timestamp) {
  if (!admitted(isDataCapturingEnabled())) return;
  RecordBuilder b;
  // The pairs from buildEvent are already escaped and joined, so they go in raw; Add would escape
  // their '&' and '=' again. The value's own pair follows them.
  b.AddRaw(buildEvent(Code(ValueEventType(value)), valueName, true, parentActionID, timestamp));
  b.Add("vl", value.String());
  addEventData(timestamp, b.Take());
}

void Beacon::reportError(int32_t parentActionID, std::string_view errorName,
                         std::string_view causeName, std::string_view causeDescription,
                         std::string_view causeStackTrace, logging::Time timestamp) {
  if (!admitted(isDataCapturingEnabled())) return;
  RecordBuilder b;
  // The name is written even when empty, whereas an empty cause name, description or stack trace
  // leaves its pair out.
  b.AddRaw(buildEvent(Code(EventType::EXCEPTION), errorName, true, parentActionID, timestamp));
  b.AddIfNotEmpty("ev", causeName)
      .AddIfNotEmpty("rs", causeDescription)
      .AddIfNotEmpty("st", causeStackTrace)
      .Add("tt", "c");
  addEventData(timestamp, b.Take());
}

void Beacon::reportCrash(std::string_view errorName, std::string_view reason,
                         std::string_view stacktrace, logging::Time timestamp) {
  if (!admitted(isDataCapturingEnabled())) return;
  RecordBuilder b;
  // A crash belongs to the session rather than to an action, hence the default parent id.
  b.AddRaw(buildEvent(Code(EventType::CRASH), errorName, true, DEFAULT_ACTION_ID, timestamp));
  b.AddIfNotEmpty("rs", reason).AddIfNotEmpty("st", stacktrace).Add("tt", "c");
  addEventData(timestamp, b.Take());
}

void Beacon::identifyUser(std::string_view userTag, logging::Time timestamp) {
  if (!admitted(isDataCapturingEnabled())) return;
  // An empty tag still gives a record, but without "na". The test precedes trimming, so a tag of
  // only white space gives an empty "na=".
  addEventData(timestamp, buildEvent(Code(EventType::IDENTIFY_USER), userTag, !userTag.empty(),
                                     DEFAULT_ACTION_ID, timestamp));
}

void Beacon::addWebRequest(int32_t parentActionID, const WebRequestRecord& request) {
  // This gate also needs ErrorReporting; addEventData later tests only data capturing.
  if (!admitted(isErrorCapturingEnabled())) return;
  RecordBuilder b;
  // Sequence numbers and times come from the request record, so none is drawn here. Sizes of -1,
  // the default, and of 0 are both left out, as is a response code of 0.
  b.Add("et", static_cast<int64_t>(Code(EventType::WEB_REQUEST)))
      .Add("it", int64_t{1})
      .Add("na", RecordBuilder::TruncateName(request.url))
      .Add("pa", parentActionID)
      .Add("s0", request.startSequenceNo)
      .Add("t0", offsetMillis(request.startTime))
      .Add("s1", request.endSequenceNo)
      .Add("t1", Millis(request.endTime - request.startTime))
      .AddIfPositive("bs", request.bytesSent)
      .AddIfPositive("br", request.bytesReceived)
      .AddIfPositive("rc", request.responseCode);
  addEventData(request.startTime, b.Take());
}

void Beacon::setServerConfigurationUpdateCallback(ServerConfigurationUpdateCallback callback) {
  configuration_->SetServerConfigurationUpdateCallback(std::move(callback));
}

void Beacon::InitializeServerConfiguration(std::shared_ptr<ServerConfiguration> configuration) {
  configuration_->InitializeServerConfiguration(std::move(configuration));
}

void Beacon::UpdateServerConfiguration(std::shared_ptr<ServerConfiguration> configuration) {
  configuration_->UpdateServerConfiguration(std::move(configuration));
}

bool Beacon::IsServerConfigurationSet() const {
  return configuration_->IsServerConfigurationSet();
}

void Beacon::EnableCapture() {
  configuration_->EnableCapture();
}

void Beacon::DisableCapture() {
  configuration_->DisableCapture();
}

int Beacon::ClearData() {
  // The cache reports how many records it dropped; a kept chunk has already left the cache, so its
  // records are added separately.
  int dropped = cache_->DeleteCacheEntry(key_);
  std::lock_guard lock(keptMutex_);
  if (kept_) dropped += kept_->recordCount;
  kept_.reset();
  return dropped;
}

bool Beacon::IsEmpty() const {
  {
    // The inner scope releases the lock before the cache is asked, so keptMutex_ is not held
    // during a cache call.
    std::lock_guard lock(keptMutex_);
    if (kept_) return false;
  }
  return cache_->IsEmpty(key_);
}

std::optional<Chunk> Beacon::NextChunk(uint64_t maxSequence) {
  // A kept chunk goes first and whole: neither `maxSequence` nor the current chunk limit is
  // applied to it, and its prefix stays as it was built.
  if (std::optional<Chunk> kept = TakeKeptChunk()) return kept;
  Chunk chunk;
  chunk.key = key_;
  std::tie(chunk.prefixHead, chunk.prefixTail) = prefixParts();
  // The chunk has no records yet, so this is the size of the prefix including "tx", which the
  // cache needs to work out how many records fit.
  const size_t prefixSize = chunk.Body(clock_.Now()).size();
  ChunkRecords taken =
      cache_->TakeChunk(key_, prefixSize, chunkLimit(), BEACON_DATA_DELIMITER, maxSequence);
  // Zero covers both an empty cache and a first record too large for the limit; no chunk with only
  // a prefix is handed out.
  if (taken.count == 0) return std::nullopt;
  chunk.records = std::move(taken.text);
  chunk.recordCount = taken.count;
  chunk.lowestSequence = taken.lowestSequence;
  chunk.newest = taken.newest;
  return chunk;
}

void Beacon::KeepChunk(Chunk chunk) {
  std::lock_guard lock(keptMutex_);
  // There is room for one chunk: keeping another replaces the first along with its records, so a
  // chunk should be taken out before the next is kept.
  kept_ = std::move(chunk);
}

std::optional<Chunk> Beacon::TakeKeptChunk() {
  std::lock_guard lock(keptMutex_);
  // The exchange empties kept_ under the lock, so two threads cannot get the same chunk. Moving
  // from the optional alone would leave it engaged.
  return std::exchange(kept_, std::nullopt);
}

uint64_t Beacon::LowestKeptSequence() const {
  std::lock_guard lock(keptMutex_);
  return kept_ ? kept_->lowestSequence : 0;
}

}  // namespace orvane::core
