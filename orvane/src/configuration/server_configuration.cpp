/*
 * Turns the attributes received from the server into a settings object, and gives that object its
 * copy operations. The three split flags are worked out once, in the constructor that takes
 * attributes; copying and assignment carry them over without recomputing them. A field added to
 * the struct has to be added to all three member lists here, or copies silently keep its default.
 */
#include "configuration/server_configuration.h"

namespace orvane {

// Each split flag tests the attribute and not the member beside it, so it does not depend on
// declaration order. For example, MaxEventsPerSession 0 gives sessionSplitByEvents false, while
// 200 and -1 both give true.
ServerConfiguration::ServerConfiguration(const ResponseAttributes& attributes)
    : Capture(attributes.Capture),
      CrashReporting(attributes.CaptureCrashes),
      ErrorReporting(attributes.CaptureErrors),
      ServerID(attributes.ServerID),
      BeaconSizeInBytes(attributes.MaxBeaconSizeInBytes),
      Multiplicity(attributes.Multiplicity),
      SendInterval(attributes.SendInterval),
      MaxSessionDuration(attributes.MaxSessionDuration),
      sessionSplitBySessionDuration(attributes.MaxSessionDuration.count() != 0),
      MaxEventsPerSession(attributes.MaxEventsPerSession),
      sessionSplitByEvents(attributes.MaxEventsPerSession != 0),
      SessionTimeout(attributes.SessionTimeout),
      sessionSplitByIdleTimeout(attributes.SessionTimeout.count() != 0),
      VisitStoreVersion(attributes.VisitStoreVersion),
      TrafficControlPercentage(attributes.TrafficControlPercentage) {}

// Written out because std::atomic cannot be copied, which deletes the implicit copy constructor;
// Capture is read with load() instead.
ServerConfiguration::ServerConfiguration(const ServerConfiguration& other)
    : Capture(other.Capture.load()),
      CrashReporting(other.CrashReporting),
      ErrorReporting(other.ErrorReporting),
      ServerID(other.ServerID),
      BeaconSizeInBytes(other.BeaconSizeInBytes),
      Multiplicity(other.Multiplicity),
      SendInterval(other.SendInterval),
      MaxSessionDuration(other.MaxSessionDuration),
      sessionSplitBySessionDuration(other.sessionSplitBySessionDuration),
      MaxEventsPerSession(other.MaxEventsPerSession),
      sessionSplitByEvents(other.sessionSplitByEvents),
      SessionTimeout(other.SessionTimeout),
      sessionSplitByIdleTimeout(other.sessionSplitByIdleTimeout),
      VisitStoreVersion(other.VisitStoreVersion),
      TrafficControlPercentage(other.TrafficControlPercentage) {}

ServerConfiguration& ServerConfiguration::operator=(const ServerConfiguration& other) {
  if (this == &other) return *this;
  // An atomic load and store for this field alone. The others are plain writes, so the assignment
  // as a whole is not one atomic step.
  Capture = other.Capture.load();
  CrashReporting = other.CrashReporting;
  ErrorReporting = other.ErrorReporting;
  ServerID = other.ServerID;
  BeaconSizeInBytes = other.BeaconSizeInBytes;
  Multiplicity = other.Multiplicity;
  SendInterval = other.SendInterval;
  MaxSessionDuration = other.MaxSessionDuration;
  sessionSplitBySessionDuration = other.sessionSplitBySessionDuration;
  MaxEventsPerSession = other.MaxEventsPerSession;
  sessionSplitByEvents = other.sessionSplitByEvents;
  SessionTimeout = other.SessionTimeout;
  sessionSplitByIdleTimeout = other.sessionSplitByIdleTimeout;
  VisitStoreVersion = other.VisitStoreVersion;
  TrafficControlPercentage = other.TrafficControlPercentage;
  return *this;
}

// Each call builds a separate object, so switching Capture on one result leaves earlier results
// unchanged.
std::shared_ptr<ServerConfiguration> DefaultServerConfiguration() {
  return NewServerConfiguration(DefaultResponseAttributes());
}

std::shared_ptr<ServerConfiguration> NewServerConfiguration(const ResponseAttributes& attributes) {
  return std::make_shared<ServerConfiguration>(attributes);
}

}  // namespace orvane
