/*
 * Converts instances, whose properties sit in one map per type, into typed records by looking up
 * fixed property names. Each parse method fills its record through the small lookup helpers, sends
 * time texts through WMIToTimestamp and passes window-station and application names through
 * cleanName. Time texts are split into digit fields and range-checked before they are converted;
 * one that fails is replaced by the clock's current time.
 */
#include "utils/parser.h"

#include <chrono>
#include <optional>

namespace vantrel::utils {
namespace {

using models::GenericInstance;

// Missing properties read as zero values, silently.
std::string Str(const GenericInstance& in, const std::string& name) {
  // A property held under another type is not found here, so it reads as empty too.
  auto it = in.StringProperties.find(name);
  return it == in.StringProperties.end() ? std::string() : it->second;
}

// A zero can mean a reported zero or a missing property; the record does not tell which.
int32_t Int(const GenericInstance& in, const std::string& name) {
  auto it = in.Int32Properties.find(name);
  return it == in.Int32Properties.end() ? 0 : it->second;
}

bool Bool(const GenericInstance& in, const std::string& name) {
  auto it = in.BoolProperties.find(name);
  return it == in.BoolProperties.end() ? false : it->second;
}

std::vector<std::string> StrList(const GenericInstance& in, const std::string& name) {
  auto it = in.StringArrayProperties.find(name);
  return it == in.StringArrayProperties.end() ? std::vector<std::string>() : it->second;
}

// The value of `count` decimal digits at `pos`, or nothing if any of them is not a digit.
std::optional<int> Digits(std::string_view text, size_t pos, size_t count) {
  // The index is not checked, so the caller must make sure that pos + count lies within the text.
  // Two digits at position 2 of "0315" give 1, then 15.
  int value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// "yyyymmddHHMMSS.ffffff" as a UTC instant, or nothing if it does not match, a field is out of
// range (including days the month does not have), or the time lies outside the years the time
// type holds (about 1677 to 2262).
std::optional<logging::Time::Instant> ParseCimDateTime(std::string_view text) {
  using namespace std::chrono;
  // The offsets rely on the 21 characters the caller cuts off. "20240315142530.123456" gives 2024,
  // 3, 15, 14, 25, 30 and 123456 microseconds, with the point at index 14.
  auto year = Digits(text, 0, 4);
  auto month = Digits(text, 4, 2);
  auto day = Digits(text, 6, 2);
  auto hour = Digits(text, 8, 2);
  auto minute = Digits(text, 10, 2);
  auto second = Digits(text, 12, 2);
  auto micros = Digits(text, 15, 6);
  if (!year || !month || !day || !hour || !minute || !second || !micros || text[14] != '.') {
    return std::nullopt;
  }
  // The calendar types accept out-of-range numbers such as month 13 without failing; ok() then
  // rejects them, along with dates such as 30 February.
  year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                      std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  // Microseconds reach far beyond the nanosecond range; the bounds are compared in them.
  const sys_time<microseconds> reading =
      sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second) + microseconds(*micros);
  // The limits are rounded inwards to whole microseconds, so that the cast to nanoseconds below
  // cannot overflow. A time in the year 9999 is a valid date but stops here.
  if (reading < ceil<microseconds>(logging::Time::Instant::min()) ||
      reading > floor<microseconds>(logging::Time::Instant::max())) {
    return std::nullopt;
  }
  return time_point_cast<nanoseconds>(reading);
}

}  // namespace

logging::Time Parser::WMIToTimestamp(std::string_view text) const {
  bool read = false;
  return WMIToTimestamp(text, read);
}

// The flag is cleared first and set only after a successful parse, so both fallback paths leave it
// false.
logging::Time Parser::WMIToTimestamp(std::string_view text, bool& read) const {
  constexpr size_t kDateTimeLength = 21;
  read = false;
  logging::Time fallback = clock_.Now();
  // A missing property arrives here as an empty text, so it takes this silent path and logs
  // nothing.
  if (text.size() < kDateTimeLength) return fallback;
  auto instant = ParseCimDateTime(text.substr(0, kDateTimeLength));
  if (!instant) {
    Log.Warn("Could not parse timestamp", {{"timestamp", text}});
    return fallback;
  }
  read = true;
  return logging::Time::Utc(*instant);
}

// The view only narrows over the caller's text, and a copy is made at the end. "##Calc$3#1"
// becomes "Calc$3#1", then "Calc$3", then "Calc"; a name made up of "#"s alone becomes empty.
std::string Parser::cleanName(std::string_view name) const {
  std::string_view rest = name;
  // The leading marks must go first: otherwise the next search would find one at position 0 and
  // leave nothing.
  while (!rest.empty() && rest.front() == '#')
    rest.remove_prefix(1);
  // Without a match find gives npos, and substr then keeps the whole rest.
  rest = rest.substr(0, rest.find('#'));
  rest = rest.substr(0, rest.find('$'));
  std::string cleaned(rest);
  // The level is tested first so that the log fields are not built when debug output is off.
  if (Log.Enabled(logging::Level::Debug)) {
    Log.Debug("Transformed string", {{"new", cleaned}, {"old", name}});
  }
  return cleaned;
}

// A misspelt property name raises no error in these methods; the field just keeps reading as zero
// or empty.
models::ClientConnect Parser::ParseClientConnect(const GenericInstance& in) const {
  models::ClientConnect r;
  r.ClientMachineIP = Str(in, "ClientMachineIP");
  r.ClientMachineName = Str(in, "ClientMachineName");
  r.EUEMVersion = Int(in, "EUEMVersion");
  r.InstanceId = Str(in, "InstanceId");
  r.PassthroughClientSessionId = Int(in, "PassthroughClientSessionId");
  r.PassthroughClientSessionTimestamp = Int(in, "PassthroughClientSessionTimestamp");
  r.ProcessId = Str(in, "ProcessId");
  r.SessionID = Int(in, "SessionID");
  r.Timestamp = WMIToTimestamp(Str(in, "Timestamp"));
  r.UserName = Str(in, "UserName");
  r.WinstationName = cleanName(Str(in, "WinstationName"));
  return r;
}

models::ClientDisconnect Parser::ParseClientDisconnect(const GenericInstance& in) const {
  models::ClientDisconnect r;
  r.SessionID = Int(in, "SessionID");
  r.InstanceId = Str(in, "InstanceId");
  r.ProcessId = Str(in, "ProcessId");
  r.Timestamp = WMIToTimestamp(Str(in, "Timestamp"));
  r.UserName = Str(in, "UserName");
  r.WinstationName = cleanName(Str(in, "WinstationName"));
  return r;
}

// Two of the three times carry a flag that tells a real reading from the fallback.
// ClientSendTimestamp has none, so its fallback looks like any other time.
models::ClientStartup Parser::ParseClientStartup(const GenericInstance& in) const {
  models::ClientStartup r;
  r.AECD = Int(in, "AECD");
  r.ApplicationName = cleanName(Str(in, "ApplicationName"));
  r.BUCC = Int(in, "BUCC");
  r.CFDCD = Int(in, "CFDCD");
  r.ClientSendTimestamp = WMIToTimestamp(Str(in, "ClientSendTimestamp"));
  r.COCD = Int(in, "COCD");
  r.IFDCD = Int(in, "IFDCD");
  r.InstanceId = Str(in, "InstanceId");
  r.IsSharedSession = Bool(in, "IsSharedSession");
  r.LaunchType = Str(in, "LaunchType");
  r.LPWD = Int(in, "LPWD");
  r.NRCD = Int(in, "NRCD");
  r.NRWD = Int(in, "NRWD");
  r.ProcessId = Str(in, "ProcessId");
  r.RECD = Int(in, "RECD");
  r.REWD = Int(in, "REWD");
  r.SCCD = Int(in, "SCCD");
  r.SCD = Int(in, "SCD");
  r.SessionID = Int(in, "SessionID");
  r.SLCD = Int(in, "SLCD");
  r.Timestamp = WMIToTimestamp(Str(in, "Timestamp"), r.TimestampRead);
  r.TRWD = Int(in, "TRWD");
  r.WflcaTimestamp = WMIToTimestamp(Str(in, "WflcaTimestamp"), r.WflcaTimestampRead);
  return r;
}

models::RoundTrip Parser::ParseRoundTrip(const GenericInstance& in) const {
  models::RoundTrip r;
  r.InstanceId = Str(in, "InstanceId");
  r.ProcessId = Str(in, "ProcessId");
  r.Timestamp = WMIToTimestamp(Str(in, "Timestamp"));
  r.FirstDrawRoundtripDuration = Int(in, "FirstDrawRoundtripDuration");
  r.FrameCutRoundtripDuration = Int(in, "FrameCutRoundtripDuration");
  r.FrameSendRoundtripDuration = Int(in, "FrameSendRoundtripDuration");
  r.InputBandwidthAvailable = Int(in, "InputBandwidthAvailable");
  r.InputBandwidthUsed = Int(in, "InputBandwidthUsed");
  r.NetworkLatency = Int(in, "NetworkLatency");
  r.OutputBandwidthAvailable = Int(in, "OutputBandwidthAvailable");
  r.OutputBandwidthUsed = Int(in, "OutputBandwidthUsed");
  r.RoundtripTime = Int(in, "RoundtripTime");
  r.SessionID = Int(in, "SessionID");
  r.TriggerRoundtripDuration = Int(in, "TriggerRoundtripDuration");
  r.WDTriggerRoundtripDuration = Int(in, "WDTriggerRoundtripDuration");
  return r;
}

// Each of the three times takes its own clock reading when it is missing, so fallback values
// within one record can differ slightly.
models::ServerStartup Parser::ParseServerStartup(const GenericInstance& in) const {
  models::ServerStartup r;
  r.InstanceId = Str(in, "InstanceId");
  r.ProcessId = Str(in, "ProcessId");
  r.Timestamp = WMIToTimestamp(Str(in, "Timestamp"));
  r.EndTime = WMIToTimestamp(Str(in, "EndTime"));
  r.StartTime = WMIToTimestamp(Str(in, "StartTime"));
  r.CASD = Int(in, "CASD");
  r.CONSD = Int(in, "CONSD");
  r.COSD = Int(in, "COSD");
  r.DMSD = Int(in, "DMSD");
  r.LESD = Int(in, "LESD");
  r.PCSD = Int(in, "PCSD");
  r.PLSD = Int(in, "PLSD");
  r.PNCOSD = Int(in, "PNCOSD");
  r.SCSD = Int(in, "SCSD");
  r.SessionID = Int(in, "SessionID");
  r.SSSD = Int(in, "SSSD");
  return r;
}

models::Session Parser::ParseSession(const GenericInstance& in) const {
  models::Session r;
  r.AppNames = StrList(in, "AppNames");
  r.AppState = Int(in, "AppState");
  r.ClientIP = Str(in, "ClientIP");
  r.ClientName = Str(in, "ClientName");
  r.EncryptionLevel = Int(in, "EncryptionLevel");
  r.IsBrokered = Bool(in, "IsBrokered");
  r.IsPublishedApp = Bool(in, "IsPublishedApp");
  r.LastError = Str(in, "LastError");
  r.ProductID = Str(in, "ProductID");
  r.PublishedName = Str(in, "PublishedName");
  r.SessionID = Int(in, "SessionID");
  r.SessionKey = Str(in, "SessionKey");
  r.State = Int(in, "State");
  r.StationName = cleanName(Str(in, "StationName"));
  r.Supported = Bool(in, "Supported");
  // Username and CtxSessionKey come from the registry only.
  return r;
}

// SessionId is a text here and lands in SessionGUID, unlike the integer SessionID that the other
// records read.
models::LogonTimings Parser::ParseLogonTiming(const GenericInstance& in) const {
  models::LogonTimings r;
  r.SessionGUID = Str(in, "SessionId");
  // A phase without a time reads as the current time, not as zero, so a test for zero cannot
  // detect it.
  r.DesktopReady = WMIToTimestamp(Str(in, "DesktopReady"));
  r.GroupPolicyComplete = WMIToTimestamp(Str(in, "GroupPolicyComplete"));
  r.GroupPolicyStart = WMIToTimestamp(Str(in, "GroupPolicyStart"));
  r.LogonScriptsComplete = WMIToTimestamp(Str(in, "LogonScriptsComplete"));
  r.LogonScriptsStart = WMIToTimestamp(Str(in, "LogonScriptsStart"));
  r.ProfileLoaded = WMIToTimestamp(Str(in, "ProfileLoaded"));
  r.ProfileLoadStart = WMIToTimestamp(Str(in, "ProfileLoadStart"));
  r.UserInitComplete = WMIToTimestamp(Str(in, "UserInitComplete"));
  r.UserInitStart = WMIToTimestamp(Str(in, "UserInitStart"));
  return r;
}

}  // namespace vantrel::utils
