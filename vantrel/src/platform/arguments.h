#pragma once

#include <string>
#include <vector>

namespace vantrel::platform {

// The process's command-line arguments after the program's name, as UTF-8 text. On Windows
// they are read from the wide command line, as `argv` carries only the ANSI code page's
// characters; elsewhere they are `argv` as it is.
std::vector<std::string> Arguments(int argc, char** argv);

}  // namespace vantrel::platform
