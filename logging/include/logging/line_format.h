#pragma once

#include <string>
#include <string_view>

#include "logging/logger.h"
#include "logging/time.h"

namespace logging {

// The fields in ascending byte order of their names; of fields with the same name only the
// last one given stays, as a later value replaces an earlier one.
Fields SortedFields(Fields fields);

// One log line: "[2020-06-01 12:00:00.000]  INFO Starting Vantrel Version=2.041\n". The time is
// written in its own zone with milliseconds truncated; `fields` must already be sorted.
std::string FormatLine(const Time& time, Level level, std::string_view message,
                       const Fields& fields);

}  // namespace logging
