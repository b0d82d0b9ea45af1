#pragma once

// The shape of one client-startup launch as the agent records it: one action with twelve timed
// child actions and ten text values reported on it. Shared by the recording and sending
// benchmarks, which both need realistic record texts.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace orvane::bench {

struct LaunchChild {
  const char* name;
  int32_t millis;
};

struct LaunchValue {
  const char* name;
  std::string text;
};

struct Launch {
  std::string name;  // "Client Startup - <application>"
  int32_t millis = 0;
  std::array<LaunchChild, 12> children;
  std::vector<LaunchValue> values;  // ten
};

// A launch of `application`; `timeText` stands for the time values the agent reports.
Launch ClientStartupLaunch(const std::string& application, const std::string& timeText);

// The texts of the launch's records as the beacon writes them: the twelve child actions and the
// launch action ("et=1"), then the ten text values ("et=11"). `firstSequence` is the sequence
// number of the first one, `actionID` the id of the launch action, `offsetMillis` its start
// relative to the session start. Appends to `out`.
void FormatLaunchRecords(const Launch& launch, int32_t actionID, int32_t firstSequence,
                         int64_t offsetMillis, std::vector<std::string>& out);

// Records of launches of a few applications, `actionID`s and sequence numbers running on, until
// their texts add up to at least `bytes`.
std::vector<std::string> LaunchRecordsOfSize(size_t bytes);

}  // namespace orvane::bench
