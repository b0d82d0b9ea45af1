/*
 * Splits the wide command line and converts the parts after the first with Narrow, falling back to
 * argv when the split fails.
 */
#include "platform/arguments.h"

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "platform/windows/wide_text.h"

namespace vantrel::platform {

std::vector<std::string> Arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    return argc <= 1 ? std::vector<std::string>{} : std::vector<std::string>(argv + 1, argv + argc);
  }
  std::vector<std::string> out;
  for (int i = 1; i < count; ++i)
    out.push_back(Narrow(wide[i]));
  // The pointer array and its texts are one allocation, so one call frees both, once the loop has
  // read them.
  LocalFree(wide);
  return out;
}

}  // namespace vantrel::platform
