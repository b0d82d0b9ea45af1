// The system details report on a host without Citrix: Wine has WMI but no Citrix classes.
#include <windows.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "agent/details.h"
#include "logging/memory_logger.h"
#include "wmi/wmi.h"

namespace vantrel::agent {
namespace {

namespace fs = std::filesystem;

TEST(DetailsWindowsTest, HostWithoutCitrixTakesTheWarningPaths) {
  const fs::path dir = fs::temp_directory_path() / "vantrel-details-windows";
  // The folder has a fixed name, and a failed ASSERT returns before the cleanup at the end. A
  // vda.json left by such a run would break the check that none is written.
  fs::remove_all(dir);
  fs::create_directories(dir);
  logging::MemoryLogger log;
  wmi::WMI wmi(log);

  PrintDetails(wmi, log, dir);

  auto details = log.Find("System details");
  // Stops here if the entry is missing, since the lines below dereference it.
  ASSERT_TRUE(details);
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  EXPECT_EQ(details->Field("NumCPU"), std::to_string(info.dwNumberOfProcessors));
  auto warning = log.Find("Could not query VDA parameters");
  ASSERT_TRUE(warning);
  EXPECT_NE(warning->Field("error")->find("0x8004100E"), std::string::npos) << warning->Text();
  EXPECT_FALSE(log.Contains("VDA string parameter"));
  // The failed query must leave no file behind, not even an empty one.
  EXPECT_FALSE(fs::exists(dir / "vda.json"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vantrel::agent
