/*
 * Reads the command line into Flags and picks the run mode from them. ParseFlags looks each name
 * up in a table that also feeds the usage text, so a new switch needs a Flags member and a table
 * row. Errors and help requests both leave through Fail.
 */
#include "agent/flags.h"

#include <optional>
#include <string_view>

#include <fmt/format.h>

namespace vantrel::agent {
namespace {

// Ties a flag's name and help text to the Flags member it sets.
struct Definition {
  std::string_view name;
  std::string_view help;
  bool Flags::*field;
};

// In the order of the usage listing (by name).
constexpr Definition kDefinitions[] = {
    {"demo", "Start in demo mode", &Flags::Demo},
    {"log-only", "Only log events, do not send", &Flags::LogOnly},
};

// `ok` stays false and flags read so far are discarded. An empty reason, used for help, gives the
// listing alone.
FlagParse Fail(const std::string& program, const std::string& reason) {
  FlagParse result;
  result.usage = reason.empty() ? Usage(program) : reason + "\n" + Usage(program);
  return result;
}

}  // namespace

std::string Usage(const std::string& program) {
  std::string text = fmt::format("Usage of {}:\n", program);
  for (const Definition& d : kDefinitions)
    text += fmt::format("  -{}\n    \t{}\n", d.name, d.help);
  return text;
}

FlagParse ParseFlags(const std::string& program, const std::vector<std::string>& args) {
  FlagParse result;
  for (const std::string& arg : args) {
    // A lone "-" counts as a non-flag too.
    if (arg.size() < 2 || arg[0] != '-') break;  // the first non-flag ends the flags
    std::string_view body(arg);
    body.remove_prefix(1);
    if (body[0] == '-') {
      body.remove_prefix(1);
      if (body.empty()) break;  // "--" ends the flags
    }
    if (body.empty() || body[0] == '-' || body[0] == '=') {
      return Fail(program, fmt::format("bad flag syntax: {}", arg));
    }
    std::string_view name = body;
    std::optional<std::string_view> value;
    // Splits at the first "=": "--demo=false" gives the name "demo" and the value "false".
    // "-demo=" has an empty value, which is rejected below.
    if (const size_t eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
    }
    if (name == "h" || name == "help") return Fail(program, "");
    const Definition* definition = nullptr;
    for (const Definition& d : kDefinitions) {
      if (d.name == name) definition = &d;
    }
    if (definition == nullptr) {
      return Fail(program, fmt::format("flag provided but not defined: -{}", name));
    }
    // A flag without a value means true. When repeated, the last one holds, so "-demo -demo=false"
    // leaves it off.
    bool on = true;
    if (value) {
      if (*value == "true") {
        on = true;
      } else if (*value == "false") {
        on = false;
      } else {
        return Fail(program,
                    fmt::format("invalid boolean value \"{}\" for -{}: parse error", *value, name));
      }
    }
    result.flags.*(definition->field) = on;
  }
  result.ok = true;
  return result;
}

Mode SelectMode(const Flags& flags) {
  if (flags.LogOnly) return Mode::LogOnly;
  if (flags.Demo) return Mode::Demo;
  return Mode::Normal;
}

}  // namespace vantrel::agent
