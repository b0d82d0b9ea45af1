/*
 * Logs the processor count, the WMI namespaces and the VDA parameters, and keeps the parameters as
 * a JSON file. PrintDetails runs its queries one after another through the caller's querier. A
 * failed namespace listing costs only its own entries, while a failed parameter query ends the
 * report before any file is written.
 */
#include "agent/details.h"

#include <cstdint>
#include <random>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "logging/output_file.h"

#if defined(__linux__)
#include <sched.h>
#endif

namespace vantrel::agent {

namespace {

constexpr char kNamespaceQuery[] = "SELECT * FROM __NAMESPACE";

// Logical processors this process may run on.
unsigned NumCpu() {
#if defined(__linux__)
  // The affinity mask leaves out processors this process is barred from. When the call fails, as
  // it does where the kernel's mask is larger than cpu_set_t, the count below is used instead.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
#endif
  const unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency returns 0 when the number is unknown, so at least 1 is reported.
  return n == 0 ? 1 : n;
}

std::string NameOf(const models::GenericInstance& instance) {
  const auto it = instance.StringProperties.find("Name");
  return it == instance.StringProperties.end() ? std::string() : it->second;
}

// Compares without regard to ASCII letter case and independently of the locale, so "Citrix" and
// "CITRIX" both match.
bool IsCitrix(const std::string& name) {
  if (name.size() != 6) return false;
  std::string lower = name;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower == "citrix";
}

// Written under a fresh name beside the file and renamed over it: a reader never sees half a
// file, a link planted under either name is never written through (the rename replaces a link,
// not what it points to), and the file is always new, readable by all and writable by the owner.
void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::random_device random;
  logging::OutputFile out;
  std::filesystem::path temp;
  for (int attempt = 0;; ++attempt) {
    const uint64_t suffix = (uint64_t{random()} << 32) ^ random();
    temp = path;
    temp += fmt::format(".{:016x}.tmp", suffix);
    const auto error = out.CreateNew(temp);
    if (!error) break;
    // Only a taken name is worth another suffix; other errors end the attempt at once. Counting
    // from 0 to 10 gives at most eleven tries.
    if (!error->name_taken || attempt == 10) return;
  }
  const bool written = !out.Write(content).has_value();
  // Closed before the rename, because Windows normally refuses to rename a file that is open
  // without delete sharing.
  out.Close();
  std::error_code ec;
  if (written) std::filesystem::rename(temp, path, ec);
  // Reached with the temporary file still there when either the write or the rename failed.
  if (!written || ec) std::filesystem::remove(temp, ec);
}

}  // namespace

void PrintDetails(wmi::Querier& wmi, logging::Logger& log, const std::filesystem::path& configDir) {
  log.Info("System details", {{"NumCPU", NumCpu()}});

  auto namespaces = wmi.Query("root", kNamespaceQuery);
  if (!namespaces) {
    log.Warn("Could not list namespaces", {{"error", namespaces.error().message}});
    // An empty list skips the loop, so the parameter query further down still runs.
    namespaces = wmi::Instances{};
  }
  for (const auto& ns : *namespaces) {
    const std::string name = NameOf(*ns);
    log.Debug("Found namespace", {{"Name", "root/" + name}});
    if (!IsCitrix(name)) continue;
    auto citrix = wmi.Query("root/" + name, kNamespaceQuery);
    if (!citrix) {
      log.Warn("Could not list namespaces", {{"error", citrix.error().message}});
      continue;
    }
    for (const auto& sub : *citrix) {
      log.Info("Found citrix namespace", {{"Name", "root/" + name + "/" + NameOf(*sub)}});
    }
  }

  auto parameters = wmi.Query("root/citrix/VdaParameters", "SELECT * FROM CitrixVdaParameters");
  if (!parameters) {
    log.Warn("Could not query VDA parameters", {{"error", parameters.error().message}});
    return;
  }

  // Joins the objects by hand: no instances give "[]", two give "[a,b]".
  std::string json = "[";
  for (size_t i = 0; i < parameters->size(); ++i) {
    if (i > 0) json += ',';
    json += (*parameters)[i]->ToJson();
  }
  json += ']';
  WriteFile(configDir / "vda.json", json);

  for (const auto& instance : *parameters) {
    for (const auto& [name, value] : instance->StringProperties) {
      log.Info("VDA string parameter", {{name, value}});
    }
    for (const auto& [name, value] : instance->Int32Properties) {
      log.Info("VDA int32 parameter", {{name, value}});
    }
  }
}

}  // namespace vantrel::agent
