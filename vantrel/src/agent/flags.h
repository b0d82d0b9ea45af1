#pragma once

#include <string>
#include <vector>

namespace vantrel::agent {

enum class Mode { Normal, LogOnly, Demo };

struct Flags {
  bool LogOnly = false;  // "log-only"
  bool Demo = false;     // "demo"
};

// The outcome of reading the command line: the flags, or the text to print on standard error
// before exiting with status 2 (a bad flag or a request for help).
struct FlagParse {
  bool ok = false;
  Flags flags;
  std::string usage;
};

// Reads `args` (without the program name) in the usual flag syntax: one or two dashes, the
// name, optionally "=true" or "=false". Reading stops at the first argument that is not a flag
// or after "--"; what follows is ignored.
FlagParse ParseFlags(const std::string& program, const std::vector<std::string>& args);

// The listing of both flags with their help texts.
std::string Usage(const std::string& program);

// log-only wins over demo.
Mode SelectMode(const Flags& flags);

}  // namespace vantrel::agent
