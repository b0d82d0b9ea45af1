/*
 * Builds synthetic launch data and turns it into record texts for the benchmarks. A launch with
 * fixed timings is filled in first, then flattened into strings that share one running sequence
 * counter, and this repeats until enough text exists. No clock or random source is used, so equal
 * arguments give equal records.
 */
#include "launch_records.h"

#include <fmt/format.h>

namespace orvane::bench {

Launch ClientStartupLaunch(const std::string& application, const std::string& timeText) {
  Launch l;
  l.name = "Client Startup - " + application;
  l.millis = 5310;
  // The array holds exactly twelve children; a shorter list would still compile, but leave entries
  // with a null name that the formatting loop visits.
  l.children = {{{"IFDCD - ICA File Download (Client)", 1200},
                 {"LPWD - Launch Page (Web Server)", 0},
                 {"NRWD - Name Resolution (Web Server)", 14},
                 {"TRWD - Ticket Response (Web Server)", 95},
                 {"SLCD - Session Look-up (Client)", 31},
                 {"SCCD - Session Creation (Client)", 2870},
                 {"AECD - Application Enumeration (Client)", 412},
                 {"CFDCD - Configuration File Download (Client)", 388},
                 {"COCD - Credentials Obtention (Client)", 57},
                 {"NRCD - Name Resolution (Client)", 9},
                 {"RECD - Reconnection Enumeration (Client)", 140},
                 {"REWD - Reconnection Enumeration (Web Server)", 120}}};
  // Adding or removing a value changes how many sequence numbers a launch uses, so the step of 36
  // in LaunchRecordsOfSize must change with it.
  l.values = {
      {"ApplicationName", application}, {"InstanceId", "{6f1c2a9e-3b7d-4e58-9a21-c0d4e7f8b315}"},
      {"ProcessId", "48213"},           {"LaunchType", "ICA"},
      {"Timestamp", timeText},          {"SessionID", "3"},
      {"IsSharedSession", "false"},     {"ClientSendTimestamp", timeText},
      {"WflcaTimestamp", timeText},     {"Hostname", "CTX-VDA-0142.corp.example"}};
  return l;
}

void FormatLaunchRecords(const Launch& launch, int32_t actionID, int32_t firstSequence,
                         int64_t offsetMillis, std::vector<std::string>& out) {
  // The launch action takes its sequence number when entered and its end number when left,
  // each child two in between, the values theirs after the children.
  int32_t sequence = firstSequence;
  const int32_t launchStart = sequence++;
  // Children get the ids after the launch's own: with actionID 1 they are 2 to 13.
  int32_t childID = actionID;
  for (const LaunchChild& child : launch.children) {
    const int32_t start = sequence++;
    const int32_t end = sequence++;
    out.push_back(fmt::format("et=1&it=1&na={}&ca={}&pa={}&s0={}&t0={}&s1={}&t1={}", child.name,
                              ++childID, actionID, start, offsetMillis, end, child.millis));
  }
  for (const LaunchValue& value : launch.values) {
    out.push_back(fmt::format("et=11&it=1&na={}&pa={}&s0={}&t0={}&vl={}", value.name, actionID,
                              sequence++, offsetMillis, value.text));
  }
  // Written last because its end number follows all others: from firstSequence 1, children take 2
  // to 25, values 26 to 35, and the launch 1 and 36.
  out.push_back(fmt::format("et=1&it=1&na={}&ca={}&pa=0&s0={}&t0={}&s1={}&t1={}", launch.name,
                            actionID, launchStart, offsetMillis, sequence++, launch.millis));
}

std::vector<std::string> LaunchRecordsOfSize(size_t bytes) {
  static const char* const applications[] = {"Notepad", "Microsoft Excel", "SAP Logon",
                                             "Desktop Win11"};
  std::vector<std::string> records;
  size_t total = 0;
  int32_t actionID = 1;
  int32_t sequence = 1;
  int64_t offset = 0;
  // Launches are added whole, so the total can pass `bytes`; zero gives an empty result.
  for (size_t i = 0; total < bytes; ++i) {
    const Launch launch = ClientStartupLaunch(
        applications[i % std::size(applications)],
        fmt::format("2026-12-15 09:{:02}:{:02}.{:03}", (i / 60) % 60, i % 60, (i * 37) % 1000));
    const size_t before = records.size();
    FormatLaunchRecords(launch, actionID, sequence, offset, records);
    for (size_t r = before; r < records.size(); ++r)
      total += records[r].size();
    // One launch id plus twelve child ids.
    actionID += 13;
    sequence += 36;
    // Longer than the 5310 ms launch, so launches don't overlap.
    offset += 61'000;
  }
  return records;
}

}  // namespace orvane::bench
