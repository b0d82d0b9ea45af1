#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.h"

// Setting keys of config.json from outside the file: `vantrel.exe --set-config KEY=VALUE ...`
// and the installer's properties (BEACON_URL=... on the msiexec command line) both come here, so
// that config.json stays the one place that says what is in force.
namespace vantrel::agent {

// The deepest nesting of arrays and objects config.json may have for its keys to be set.
inline constexpr size_t kMaxConfigDepth = 64;
// How long a writer waits for another one to finish with config.json.
inline constexpr std::chrono::seconds kConfigLockWait{10};

// One value to set: `name` is an installer property name such as "BEACON_URL" or the key it
// stands for ("orvane_beacon_url"), in any letter case.
struct Setting {
  std::string name;
  std::string value;
};

// The installer property names, in the order of config.json's keys.
const std::vector<std::string_view>& SettingNames();

// Reads "KEY=VALUE" arguments. The error names the argument by its position, never by its text,
// which may hold the proxy password.
Expected<std::vector<Setting>> ParseSettingArguments(const std::vector<std::string>& args);

// Checks every setting before anything is written: a known name, and a value of the key's kind
// (an http or https URL with a host the transport can reach for BEACON_URL, true or false for the
// switches, a log level name for LOG_LEVEL; UTF-8 text without control characters for all). The
// error says which setting and why; it quotes the value, but never the password nor a URL's user
// information.
Status CheckSettings(const std::vector<Setting>& settings);

// Sets the keys in the config.json at `path` and replaces the file in one step, keeping every
// other key, and the order of the keys, as they are. A key written in another letter case in the
// file is set where it stands. A missing file is made with just the given keys. The file is read
// as the agent reads it (a regular file, never a FIFO or device), and nested at most
// kMaxConfigDepth deep; a link at its name is neither read nor followed. The new file is the
// owner's only (see ReplaceFileAtomically). Writers hold the file's write lock from reading to
// replacing, so that concurrent ones keep each other's keys. Nothing is written when a setting
// is invalid or the file cannot be used, nor when `settings` is empty.
Status WriteSettings(const std::filesystem::path& path, const std::vector<Setting>& settings);

// The config.json keys that `settings` set, for a message ("orvane_beacon_url, log_level"):
// never the values.
std::string SetKeys(const std::vector<Setting>& settings);

// `vantrel.exe --set-config KEY=VALUE ...` on the config.json in `configDir`: writes a line
// naming the keys set on `out`, or the error on `err`. Returns the process's exit status: 0 when
// written, 2 for a bad argument or value, 1 when the file could not be read or written.
int SetConfigCommand(const std::filesystem::path& configDir, const std::vector<std::string>& args,
                     std::FILE* out, std::FILE* err);

}  // namespace vantrel::agent
