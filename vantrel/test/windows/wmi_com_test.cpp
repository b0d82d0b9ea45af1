// WMI over COM against Wine's own WMI service (root/cimv2).
#include <objbase.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logging/memory_logger.h"
#include "platform/platform.h"
#include "wmi/wmi.h"
#include "wmi/wmi_error.h"

namespace vantrel::wmi {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Key;
using ::testing::Not;

class WmiComTest : public ::testing::Test {
 protected:
  logging::MemoryLogger log_;
  WMI wmi_{log_};
};

// WMI names ignore letter case, and Wine's differ from Windows' in places ("DeviceId").
template <class Map>
const typename Map::mapped_type* Find(const Map& map, std::string_view name) {
  for (const auto& [key, value] : map) {
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      return &value;
    }
  }
  return nullptr;
}

bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

TEST_F(WmiComTest, ProcessorComesAsTypedMaps) {
  auto result = wmi_.Query("root/cimv2", "SELECT * FROM Win32_Processor");
  ASSERT_TRUE(result.ok()) << result.error().message;
  ASSERT_FALSE(result->empty());
  const auto& cpu = *result->front();
  SCOPED_TRACE(cpu.Dump());

  EXPECT_EQ(cpu.Class, "Win32_Processor");
  const auto* id = Find(cpu.StringProperties, "DeviceID");
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, "CPU0");
  const auto* name = Find(cpu.StringProperties, "Name");
  ASSERT_TRUE(name);
  EXPECT_FALSE(name->empty());
  // uint32 and uint16 properties arrive as 32-bit integers.
  const auto* logical = Find(cpu.Int32Properties, "NumberOfLogicalProcessors");
  ASSERT_TRUE(logical);
  EXPECT_GE(*logical, 1);
  const auto* width = Find(cpu.Int32Properties, "AddressWidth");
  ASSERT_TRUE(width);
  EXPECT_EQ(*width, 64);
  // System properties such as __PATH are not enumerated.
  EXPECT_THAT(cpu.StringProperties, Not(Contains(Key("__PATH"))));
  EXPECT_THAT(cpu.StringProperties, Not(Contains(Key("__CLASS"))));
}

TEST_F(WmiComTest, OperatingSystemBringsBooleansAnd64BitValuesAsText) {
  auto result = wmi_.Query("root/cimv2", "SELECT * FROM Win32_OperatingSystem");
  ASSERT_TRUE(result.ok()) << result.error().message;
  ASSERT_EQ(result->size(), 1u);
  const auto& os = *result->front();
  SCOPED_TRACE(os.Dump());

  EXPECT_EQ(os.Class, "Win32_OperatingSystem");
  const auto* caption = Find(os.StringProperties, "Caption");
  ASSERT_TRUE(caption);
  EXPECT_FALSE(caption->empty());
  // uint64 in WMI is handed over as text.
  const auto* memory = Find(os.StringProperties, "TotalVisibleMemorySize");
  ASSERT_TRUE(memory);
  EXPECT_TRUE(AllDigits(*memory)) << *memory;
  const auto* primary = Find(os.BoolProperties, "Primary");
  ASSERT_TRUE(primary);
  EXPECT_TRUE(*primary);
  const auto* type = Find(os.Int32Properties, "OSType");
  ASSERT_TRUE(type);
  EXPECT_EQ(*type, 18);  // WINNT
  // CIM datetime values are text as well.
  const auto* boot = Find(os.StringProperties, "LastBootUpTime");
  ASSERT_TRUE(boot);
  EXPECT_EQ(boot->size(), 25u) << *boot;
}

TEST_F(WmiComTest, WhereClauseSelectsInstances) {
  auto hit = wmi_.Query("root/cimv2", "SELECT * FROM Win32_Processor WHERE DeviceID = 'CPU0'");
  ASSERT_TRUE(hit.ok()) << hit.error().message;
  EXPECT_EQ(hit->size(), 1u);
  auto miss = wmi_.Query("root/cimv2", "SELECT * FROM Win32_Processor WHERE DeviceID = 'nope'");
  ASSERT_TRUE(miss.ok()) << miss.error().message;
  EXPECT_TRUE(miss->empty());
}

TEST_F(WmiComTest, UnknownNamespaceOrBadQueryIsAnError) {
  auto ns = wmi_.Query("root/citrix/euem", "SELECT * FROM Citrix_Euem_ClientStartup");
  ASSERT_FALSE(ns.ok());
  EXPECT_EQ(ns.error().code, kWbemInvalidNamespace);
  EXPECT_EQ(ns.error().message, "ConnectServer failed with 0x8004100E: Invalid namespace");

  auto query = wmi_.Query("root/cimv2", "SELEKT * FROM Win32_Processor");
  ASSERT_FALSE(query.ok());
  EXPECT_EQ(query.error().code, kWbemInvalidQuery);
  EXPECT_EQ(query.error().message, "ExecQuery failed with 0x80041017: Invalid query");

  // Windows refuses an unknown class with "Invalid class"; Wine mostly answers with no
  // instances. Either way nothing comes back.
  auto cls = wmi_.Query("root/cimv2", "SELECT * FROM Citrix_Euem_ClientStartup");
  if (cls.ok()) {
    EXPECT_TRUE(cls->empty());
  } else {
    EXPECT_EQ(cls.error().code, kWbemInvalidClass) << cls.error().message;
  }
}

TEST_F(WmiComTest, LogsTheStepsOfAQuery) {
  ASSERT_TRUE(wmi_.Query("root/cimv2", "SELECT * FROM Win32_OperatingSystem").ok());
  std::vector<std::string> lines;
  for (const auto& entry : log_.Entries()) {
    if (entry.message != "Could not parse property") lines.push_back(entry.Text());
  }
  EXPECT_THAT(lines,
              ::testing::ElementsAre(
                  "TRACE Calling CoInitialize thread=" + std::to_string(platform::ThreadId()),
                  "TRACE Creating WbemScripting.SWbemLocator namespace=root/cimv2",
                  "TRACE QueryInterface IID_IDispatch namespace=root/cimv2",
                  "TRACE Connecting to namespace namespace=root/cimv2",
                  "DEBUG Running query namespace=root/cimv2 query=SELECT * FROM "
                  "Win32_OperatingSystem"));
  // Whatever WMI hands over in other types is named in the warning.
  for (const auto& entry : log_.FindAll("Could not parse property")) {
    EXPECT_TRUE(entry.Field("property") && entry.Field("type") && entry.Field("value"))
        << entry.Text();
  }
}

// Query leaves COM on the thread as it found it: initialised on a fresh thread only for the
// call, and on a thread that has COM already it fails without taking a reference for good.
TEST_F(WmiComTest, QueryBalancesComInitialisation) {
  std::thread([&] {
    ASSERT_TRUE(wmi_.Query("root/cimv2", "SELECT * FROM Win32_Processor").ok());
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);

    auto nested = wmi_.Query("root/cimv2", "SELECT * FROM Win32_Processor");
    ASSERT_FALSE(nested.ok());
    EXPECT_EQ(nested.error().code, S_FALSE);
    EXPECT_THAT(nested.error().message, HasSubstr("CoInitializeEx failed with 0x00000001"));
    auto opened = wmi_.QueryOpenedSession("root/cimv2", "SELECT * FROM Win32_Processor");
    EXPECT_TRUE(opened.ok()) << opened.error().message;

    CoUninitialize();
    // Back to no COM at all: the next initialisation is a first one again.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    CoUninitialize();
  }).join();
}

// Wine's WMI refills a class's table on every query, so that two threads reading one class at
// once can crash it; Windows has no such limit. Each thread here reads a class of its own.
TEST_F(WmiComTest, ThreadsQueryAtTheSameTime) {
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (const char* cls :
       {"Win32_Processor", "Win32_OperatingSystem", "Win32_ComputerSystem", "Win32_BIOS"}) {
    threads.emplace_back([this, &ok, cls] {
      for (int i = 0; i < 3; ++i) {
        auto result = wmi_.Query("root/cimv2", std::string("SELECT * FROM ") + cls);
        if (result.ok() && !result->empty() && result->front()->Class == cls) ++ok;
      }
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(ok.load(), 12);
}

}  // namespace
}  // namespace vantrel::wmi
