/*
 * Finds entries of the fixture tree by names from outside and reads their files. Child checks a
 * name with SafeComponent before touching the disk, tries it as spelled, then scans the directory
 * with EqualFold. It takes one component per call, so a longer path has to be walked step by step.
 */
#include "wmi/posix/fixture_tree.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/platform.h"

namespace vantrel::wmi::fixture {

namespace fs = std::filesystem;

fs::path Root() {
  // A variable that is set but empty counts as unset.
  if (const char* root = std::getenv("VANTREL_PLATFORM_ROOT"); root != nullptr && *root != '\0') {
    return fs::path(root);
  }
  return platform::ExecutableDirectory() / "platform";
}

bool SafeComponent(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length 3 keeps the NUL in the set; without it the view would end before the NUL.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<fs::path> Child(const fs::path& dir, std::string_view name) {
  if (!SafeComponent(name)) return std::nullopt;
  std::error_code ec;
  fs::path exact = dir / fs::path(std::string(name));
  // The exact name goes first because a case-sensitive file system can hold both "Foo" and "foo",
  // and the scan's order is unspecified.
  if (fs::exists(exact, ec)) return exact;
  // An error ends the scan, so an unreadable directory looks like one without the entry.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (EqualFold(it->path().filename().string(), name)) return it->path();
  }
  return std::nullopt;
}

Expected<std::string> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // errno is saved before building the message, which could change it.
    const int err = errno;
    return Error{path.string() + ": " + std::strerror(err), err};
  }
  std::ostringstream content;
  content << in.rdbuf();
  // Only the input stream is checked: inserting an empty file sets failbit on the output stream,
  // and the result is rightly an empty string.
  if (in.bad()) return Error{path.string() + ": read error", EIO};
  return content.str();
}

}  // namespace vantrel::wmi::fixture
