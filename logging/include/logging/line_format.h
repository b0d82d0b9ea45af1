#pragma once

#include <string>
#include <string_view>

#include "logging/logger.h"
#include "logging/time.h"

namespace logging {

// The fields in ascending byte order of their names; of fields with the same name only the
// last one given stays, as a later value replaces an earlier one.
Fields SortedFields(Fields fields);

// Appends `text` with line feed, carriage return and tab written as \n, \r and \t, and every
// other control character as \xNN per byte in lower-case hexadecimal: bytes below 0x20, 0x7F,
// and the UTF-8 form of U+0080 to U+009F (\xc2\x9b). Everything else, backslashes and other
// UTF-8 sequences included, is copied unchanged.
void AppendEscaped(std::string& out, std::string_view text);

// One log line: "[2020-06-01 12:00:00.000]  INFO Starting Vantrel Version=2.041\n". The time is
// written in its own zone with milliseconds truncated; `fields` must already be sorted. The
// message and the field names and values are escaped (AppendEscaped): text from outside, such
// as user and application names, can never start a line of its own or reach a terminal as an
// escape sequence.
std::string FormatLine(const Time& time, Level level, std::string_view message,
                       const Fields& fields);

}  // namespace logging
