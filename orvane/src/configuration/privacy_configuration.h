#pragma once

#include "orvane/crash_reporting_level.h"
#include "orvane/data_collection_level.h"

namespace orvane {

// The privacy levels of one SDK object, shared read-only by all its sessions.
struct PrivacyConfiguration {
  orvane::DataCollectionLevel DataCollectionLevel = DEFAULT_DATA_COLLECTION_LEVEL;
  orvane::CrashReportingLevel CrashReportingLevel = DEFAULT_CRASH_REPORTING_LEVEL;
};

}  // namespace orvane
