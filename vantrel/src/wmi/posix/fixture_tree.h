#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/expected.h"

// The directory tree that stands in for WMI and the registry where Windows is not at hand. Names
// of namespaces, classes and keys come from outside, so every lookup goes one checked component
// at a time and never leaves the tree through a name.
namespace vantrel::wmi::fixture {

// $VANTREL_PLATFORM_ROOT, else the folder "platform" beside the executable.
std::filesystem::path Root();

// Whether `name` can stand for one entry of a directory: not empty, not "." or "..", and free of
// path separators and NUL.
bool SafeComponent(std::string_view name);

// The entry `name` of directory `dir`: the exact name if it exists, else the one that matches it
// without regard to ASCII letter case (Windows ignores case in these names). nullopt when there
// is none or `name` is not a SafeComponent.
std::optional<std::filesystem::path> Child(const std::filesystem::path& dir, std::string_view name);

// The whole content of a file.
Expected<std::string> ReadFile(const std::filesystem::path& path);

// ASCII case-insensitive equality.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace vantrel::wmi::fixture
