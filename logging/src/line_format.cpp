#include "logging/line_format.h"

#include <algorithm>

#include <fmt/format.h>

namespace logging {

Fields SortedFields(Fields fields) {
  // Stable, so that among equal names the last one given ends up last.
  std::stable_sort(fields.begin(), fields.end(),
                   [](const Field& a, const Field& b) { return a.name < b.name; });
  Fields out;
  out.reserve(fields.size());
  for (Field& field : fields) {
    if (!out.empty() && out.back().name == field.name) {
      out.back() = std::move(field);
    } else {
      out.push_back(std::move(field));
    }
  }
  return out;
}

std::string FormatLine(const Time& time, Level level, std::string_view message,
                       const Fields& fields) {
  const Time::Fields c = time.Civil();
  std::string line = fmt::format("[{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}.{:03d}] {:>5} {}",
                                 c.year, c.month, c.day, c.hour, c.minute, c.second,
                                 c.nanosecond / 1'000'000, LevelLabel(level), message);
  for (const Field& field : fields) {
    line += ' ';
    line += field.name;
    line += '=';
    line += field.value.text();
  }
  line += '\n';
  return line;
}

}  // namespace logging
