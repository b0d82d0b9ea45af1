// The registry binding against Wine's registry. The keys are written here with the Win32 API,
// under a test key of their own that is removed again, and by the runner with `wine reg add`.
#include <windows.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "registry/registry_reader.h"

namespace vantrel::registry {
namespace {

constexpr wchar_t kTestRoot[] = L"SOFTWARE\\VantrelTest";
constexpr char kKeyPath[] = "SOFTWARE\\VantrelTest\\Ica\\Session\\-1\\Connection";

class RegistryWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kTestRoot);
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\VantrelTest\\Ica\\Session\\-1\\Connection",
                        0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    SetString(key, L"ClientName", REG_SZ, std::wstring(L"laptop-7") + L'\0');
    SetString(key, L"UserName", REG_SZ, std::wstring(L"zo\u00EB") + L'\0');
    SetString(key, L"Profile", REG_EXPAND_SZ, std::wstring(L"%SystemRoot%\\x") + L'\0');
    // Stored without its terminating NUL, and with text after an inner NUL.
    SetString(key, L"NoNul", REG_SZ, L"abc");
    SetString(key, L"Cut", REG_SZ, std::wstring(L"ab\0cd", 5) + L'\0');
    SetString(key, L"Empty", REG_SZ, std::wstring(1, L'\0'));
    const DWORD five = 5;
    RegSetValueExW(key, L"Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&five), sizeof(five));
    RegCloseKey(key);
  }
  void TearDown() override { RegDeleteTreeW(HKEY_LOCAL_MACHINE, kTestRoot); }

  static void SetString(HKEY key, const wchar_t* name, DWORD type, const std::wstring& data) {
    ASSERT_EQ(RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                             static_cast<DWORD>(data.size() * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }

  std::unique_ptr<RegistryReader> reader_ = NewPlatformRegistryReader();
};

TEST_F(RegistryWindowsTest, ReadsStringValues) {
  auto key = reader_->OpenKey(kKeyPath);
  ASSERT_TRUE(key.ok()) << key.error().message;
  auto& k = **key;
  struct Case {
    const char* name;
    const char* text;
  };
  for (const Case& c : {Case{"ClientName", "laptop-7"}, Case{"UserName", "zo\xC3\xAB"},
                        Case{"Profile", "%SystemRoot%\\x"}, Case{"NoNul", "abc"}, Case{"Cut", "ab"},
                        Case{"Empty", ""}, Case{"clientname", "laptop-7"}}) {
    auto value = k.ReadString(c.name);
    ASSERT_TRUE(value.ok()) << c.name << ": " << value.error().message;
    EXPECT_EQ(*value, c.text) << c.name;
  }
}

TEST_F(RegistryWindowsTest, MissingOrOtherValuesAreErrors) {
  auto key = reader_->OpenKey(kKeyPath);
  ASSERT_TRUE(key.ok()) << key.error().message;
  auto missing = (*key)->ReadString("PublishedName");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(missing.error().message.empty());
  auto dword = (*key)->ReadString("Count");
  ASSERT_FALSE(dword.ok());
  EXPECT_EQ(dword.error().code, ERROR_UNSUPPORTED_TYPE);
}

TEST_F(RegistryWindowsTest, MissingKeyGivesTheSystemsError) {
  auto key = reader_->OpenKey("SOFTWARE\\VantrelTest\\Ica\\Session\\6\\Connection");
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.error().code, ERROR_FILE_NOT_FOUND);
  // The system's own message text, without a trailing line break.
  EXPECT_FALSE(key.error().message.empty());
  EXPECT_NE(key.error().message.back(), '\n');
  EXPECT_EQ(key.error().message.find("Win32 error"), std::string::npos) << key.error().message;
}

// Values that scripts/test-windows writes with `wine reg add` before the tests run, in the key
// it names in VANTREL_REG_ADD_KEY: what an administrator's tools write, the binding reads.
TEST(RegistryRegAddTest, ReadsValuesWrittenByRegAdd) {
  const char* path = std::getenv("VANTREL_REG_ADD_KEY");
  if (path == nullptr) GTEST_SKIP() << "VANTREL_REG_ADD_KEY is not set";
  auto key = NewPlatformRegistryReader()->OpenKey(path);
  ASSERT_TRUE(key.ok()) << key.error().message;
  auto user = (*key)->ReadString("UserName");
  ASSERT_TRUE(user.ok()) << user.error().message;
  EXPECT_EQ(*user, "alice");
  auto profile = (*key)->ReadString("Profile");
  ASSERT_TRUE(profile.ok()) << profile.error().message;
  EXPECT_EQ(*profile, "%SystemRoot%\\x");
}

}  // namespace
}  // namespace vantrel::registry
