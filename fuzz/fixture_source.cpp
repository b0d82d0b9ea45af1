// The fixture tree that stands in for WMI and the registry on Linux: a WQL query answered from a
// class file, a session's registry key read, and the session's logon timings looked up through
// the query built from the key's session key. The input holds three texts separated by the byte
// 0x1E: the query (over the class Fuzz), the JSON of the class files (Fuzz and LogonTimings),
// and the JSON of the registry key of session 3.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "logging/clock.h"
#include "registry/registry.h"
#include "registry/registry_reader.h"
#include "wmi/fixture/wql_query.h"
#include "wmi/wmi.h"

namespace {

namespace fs = std::filesystem;
using namespace vantrel;

struct Tree {
  fs::path classFile;
  fs::path timingsFile;
  fs::path keyFile;
};

const Tree& TheTree() {
  static const Tree tree = [] {
    // In memory where the system offers it: every input writes and reads the tree, and a disk
    // makes that the most of each run's time. libFuzzer ends the process without running exit
    // handlers, so each run removes the trees of runs that have ended instead.
    std::error_code ec;
    const fs::path base = fs::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0
                              ? fs::path("/dev/shm")
                              : fs::temp_directory_path();
    constexpr std::string_view kPrefix = "vantrel-fuzz-fixture-";
    for (const auto& entry : fs::directory_iterator(base, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(kPrefix, 0) != 0) continue;
      const long pid = std::strtol(name.c_str() + kPrefix.size(), nullptr, 10);
      if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
        fs::remove_all(entry.path(), ec);
      }
    }
    const fs::path root = base / (std::string(kPrefix) + std::to_string(getpid()));
    fs::remove_all(root, ec);
    setenv("VANTREL_PLATFORM_ROOT", root.c_str(), 1);
    Tree t;
    fs::create_directories(root / "wmi/root/citrix/euem");
    fs::create_directories(root / "wmi/root/citrix/Profiles/Metrics");
    fs::create_directories(root / "registry/HKEY_LOCAL_MACHINE/SOFTWARE/Citrix/Ica/Session/3");
    t.classFile = root / "wmi/root/citrix/euem/Fuzz.json";
    t.timingsFile = root / "wmi/root/citrix/Profiles/Metrics/LogonTimings.json";
    t.keyFile = root / "registry/HKEY_LOCAL_MACHINE/SOFTWARE/Citrix/Ica/Session/3/Connection.json";
    return t;
  }();
  return tree;
}

void Write(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  FUZZ_CHECK(out.good());
}

// The query for a session key reads back as that key.
void CheckQueryFor(const std::string& key) {
  const auto query = wmi::ParseWql(registry::Registry::LogonTimingsQuery(key));
  FUZZ_CHECK(query && query->className == "LogonTimings" && query->where);
  FUZZ_CHECK(query->where->property == "SessionId" && query->where->literal == key);
}

bool Identifier(const std::string& name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Tree& tree = TheTree();
  const std::vector<std::string_view> pieces = fuzz::Pieces(fuzz::AsText(data, size));
  const std::string query(pieces[0]);
  const std::string_view instances = pieces.size() > 1 ? pieces[1] : "[]";
  Write(tree.classFile, instances);
  Write(tree.timingsFile, instances);
  Write(tree.keyFile, pieces.size() > 2 ? pieces[2] : "{}");

  if (const auto parsed = wmi::ParseWql(query)) {
    FUZZ_CHECK(Identifier(parsed->className));
    FUZZ_CHECK(!parsed->where || Identifier(parsed->where->property));
  }
  CheckQueryFor(query);

  logging::FakeClock clock;
  const auto log = fuzz::OneLineLogger(clock);
  wmi::WMI wmi(*log);
  if (auto found = wmi.Query("root\\citrix\\euem", query)) {
    for (const auto& instance : *found) {
      FUZZ_CHECK(instance != nullptr);
      (void)instance->Dump();
    }
  }

  const auto reader = registry::NewPlatformRegistryReader();
  const registry::Registry registry(*log, *reader,
                                    [&] { return std::make_unique<wmi::WMI>(*log); });
  if (const auto session = registry.GetSessionFromRegistry(3)) {
    (void)session->Dump();
    CheckQueryFor(session->CtxSessionKey);
  }
  if (const auto timings = registry.GetLogonTimingForSessionID(3)) (void)timings->Dump();
  return 0;
}
