#include "logging/line_format.h"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

namespace logging {

namespace {

bool IsControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// Whether a C1 control character (U+0080 to U+009F, which terminals may act on like an escape
// sequence) starts at `i`: in UTF-8, 0xC2 and a byte from 0x80 to 0x9F.
bool IsC1Lead(std::string_view text, size_t i) {
  return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
         static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

}  // namespace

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

void AppendEscaped(std::string& out, std::string_view text) {
  // Nearly every text is clean: copy runs between control characters in one go.
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool c1 = IsC1Lead(text, i);
    if (!IsControl(c) && !c1) continue;
    out.append(text, start, i - start);
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned char>(c));
    }
    if (c1) {
      ++i;
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned char>(text[i]));
    }
    start = i + 1;
  }
  out.append(text, start, text.size() - start);
}

std::string FormatLine(const Time& time, Level level, std::string_view message,
                       const Fields& fields) {
  const Time::Fields c = time.Civil();
  std::string line =
      fmt::format("[{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}.{:03d}] {:>5} ", c.year, c.month,
                  c.day, c.hour, c.minute, c.second, c.nanosecond / 1'000'000, LevelLabel(level));
  AppendEscaped(line, message);
  for (const Field& field : fields) {
    line += ' ';
    AppendEscaped(line, field.name);
    line += '=';
    AppendEscaped(line, field.value.text());
  }
  line += '\n';
  return line;
}

}  // namespace logging
