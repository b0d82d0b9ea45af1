#pragma once

namespace orvane {

// Whether crashes may be reported. Written as its number under "cl".
enum class CrashReportingLevel : int {
  CRASH_OFF = 0,
  CRASH_OPT_OUT_CRASHES = 1,
  CRASH_OPT_IN_CRASHES = 2,
};

inline constexpr CrashReportingLevel DEFAULT_CRASH_REPORTING_LEVEL =
    CrashReportingLevel::CRASH_OPT_IN_CRASHES;

}  // namespace orvane
