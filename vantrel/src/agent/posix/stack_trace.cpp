/*
 * Captures the calling thread's stack with backtrace and turns it into text, with C++ names
 * demangled where a frame carries one.
 */
#include "agent/stack_trace.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include <fmt/format.h>

namespace vantrel::agent {
namespace {

// "binary(mangled+0x1f) [0x55...]" with the mangled name made readable where possible.
std::string Demangle(std::string_view frame) {
  const size_t open = frame.find('(');
  const size_t plus = frame.find('+', open == std::string_view::npos ? 0 : open);
  // A frame such as "app(+0x1f)" has nothing between the marks, so it is returned unchanged.
  if (open == std::string_view::npos || plus == std::string_view::npos || plus == open + 1) {
    return std::string(frame);
  }
  // For "app(_Z3foov+0x1f)", open is 3 and plus is 11, giving the 7 characters "_Z3foov" and
  // finally "app(foo()+0x1f)".
  const std::string mangled(frame.substr(open + 1, plus - open - 1));
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
  if (status != 0 || !name) return std::string(frame);
  return fmt::format("{}({}{}", frame.substr(0, open), name.get(), frame.substr(plus));
}

}  // namespace

std::string StackTrace() {
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  // The array and its strings are one malloc block, so a single free releases both.
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count),
                                                       &std::free);
  std::string text;
  // Frame 0 is this function.
  for (int i = 1; i < count; ++i) {
    // backtrace_symbols returns null when it cannot allocate; raw addresses are printed then.
    if (symbols) {
      text += Demangle(symbols.get()[i]);
    } else {
      text += fmt::format("{}", frames[i]);
    }
    text += '\n';
  }
  return text;
}

}  // namespace vantrel::agent
