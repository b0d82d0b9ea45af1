#include "agent/config_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "models/config.h"
#include "platform/file_replace.h"
#ifdef _WIN32
#include "platform/windows/security.h"
#endif

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
// clang-format on
#else
#include <sys/stat.h>
#endif

namespace vantrel::agent {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kPassword = "pa\"ss wo\\rd";

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void Write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A folder of its own per test, holding config.json.
class ConfigWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    dir_ = fs::temp_directory_path() / ("vantrel-config-writer-" + std::to_string(now));
    fs::create_directories(dir_);
    path_ = dir_ / "config.json";
  }
  void TearDown() override { fs::remove_all(dir_); }

  models::Config Parsed() const {
    const auto config = models::ParseConfig(Read(path_));
    EXPECT_TRUE(config.ok()) << config.error().message;
    return config.ok() ? *config : models::Config{};
  }

  // Runs the command line form and returns its status, standard output and standard error.
  struct Outcome {
    int status;
    std::string out;
    std::string err;
  };
  Outcome Command(const std::vector<std::string>& args) const {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int status = SetConfigCommand(dir_, args, out, err);
    const auto text = [](std::FILE* f) {
      std::string s;
      std::rewind(f);
      for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f))
        s += static_cast<char>(c);
      std::fclose(f);
      return s;
    };
    return {status, text(out), text(err)};
  }

  fs::path dir_;
  fs::path path_;
};

TEST_F(ConfigWriterTest, EachKeyReachesItsField) {
  const struct {
    Setting setting;
    std::function<void(const models::Config&)> check;
  } cases[] = {
      {{"BEACON_URL", "https://beacon.example/mbeacon"},
       [](const models::Config& c) { EXPECT_EQ(c.BeaconURL, "https://beacon.example/mbeacon"); }},
      {{"APPLICATION_ID", "app-7"},
       [](const models::Config& c) { EXPECT_EQ(c.ApplicationID, "app-7"); }},
      {{"PROXY_ADDRESS", "http://proxy:3128"},
       [](const models::Config& c) { EXPECT_EQ(c.ProxyAddress, "http://proxy:3128"); }},
      {{"PROXY_USERNAME", "DOMAIN\\svc"},
       [](const models::Config& c) { EXPECT_EQ(c.ProxyUsername, "DOMAIN\\svc"); }},
      // Quotes, backslashes and spaces stay as they are.
      {{"PROXY_PASSWORD", kPassword},
       [](const models::Config& c) { EXPECT_EQ(c.ProxyPassword, kPassword); }},
      {{"VERIFY_CERTIFICATES", "false"},
       [](const models::Config& c) { EXPECT_FALSE(c.VerifyCertificates); }},
      {{"USE_HALYARD_ENDPOINTS", "1"},
       [](const models::Config& c) { EXPECT_TRUE(c.UseHalyardEndpoints); }},
      {{"LOG_LEVEL", "DEBUG"}, [](const models::Config& c) { EXPECT_EQ(c.LogLevel, "debug"); }},
      {{"CAPTURE_USER_DATA", "Yes"},
       [](const models::Config& c) { EXPECT_TRUE(c.CaptureUserData); }},
      // The config.json key, in any letter case, names the same setting.
      {{"orvane_application_id", "by-key"},
       [](const models::Config& c) { EXPECT_EQ(c.ApplicationID, "by-key"); }},
      {{"Capture_User_Data", "true"},
       [](const models::Config& c) { EXPECT_TRUE(c.CaptureUserData); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting.name + "=" + c.setting.value);
    fs::remove(path_);
    const Status written = WriteSettings(path_, {c.setting});
    ASSERT_TRUE(written.ok()) << written.error().message;
    c.check(Parsed());
  }
}

TEST_F(ConfigWriterTest, ChangesOnlyTheGivenKeys) {
  // An administrator's file: keys in an order of its own, one in other letters, a key the agent
  // does not know, and the proxy password.
  Write(path_, R"({
  "log_level": "warn",
  "Orvane_Beacon_URL": "https://old.example/mbeacon",
  "orvane_proxy_password": "kept",
  "site": {"rack": 4},
  "last_updated": 1591012800123
}
)");
  ASSERT_TRUE(WriteSettings(path_, {{"BEACON_URL", "https://new.example/mbeacon"},
                                    {"APPLICATION_ID", "app-1"}})
                  .ok());
  EXPECT_EQ(Read(path_), R"({
  "log_level": "warn",
  "Orvane_Beacon_URL": "https://new.example/mbeacon",
  "orvane_proxy_password": "kept",
  "site": {
    "rack": 4
  },
  "last_updated": 1591012800123,
  "orvane_application_id": "app-1"
}
)");
}

TEST_F(ConfigWriterTest, InvalidSettingsChangeNothing) {
  const std::string original = "{\"orvane_application_id\": \"before\"}\n";
  const struct {
    std::vector<Setting> settings;
    std::string error;
  } cases[] = {
      {{{"BEACON_URL", "beacon.example/mbeacon"}},
       "BEACON_URL must be an http:// or https:// URL with a host and a valid port, not "
       "\"beacon.example/mbeacon\""},
      {{{"BEACON_URL", "https:///mbeacon"}}, "BEACON_URL must be an http:// or https:// URL"},
      {{{"BEACON_URL", "ftp://beacon.example"}}, "BEACON_URL must be an http:// or https:// URL"},
      // No host, or none the transport could reach.
      {{{"BEACON_URL", "http://x@"}}, "BEACON_URL must be an http:// or https:// URL"},
      {{{"BEACON_URL", "https://["}}, "BEACON_URL must be an http:// or https:// URL"},
      {{{"BEACON_URL", "https://[beacon.example]/mbeacon"}},
       "BEACON_URL must be an http:// or https:// URL"},
      {{{"BEACON_URL", "http://%00/mbeacon"}}, "BEACON_URL must be an http:// or https:// URL"},
      {{{"BEACON_URL", "http://beacon%2Eexample/mbeacon"}},
       "BEACON_URL must be an http:// or https:// URL"},
      {{{"BEACON_URL", "http://beacon.example:99999999/mbeacon"}},
       "BEACON_URL must be an http:// or https:// URL with a host and a valid port"},
      {{{"BEACON_URL", "http://beacon.example:0/mbeacon"}},
       "BEACON_URL must be an http:// or https:// URL"},
      {{{"BEACON_URL", "http://beacon example/mbeacon"}},
       "BEACON_URL must be an http:// or https:// URL"},
      // A refused URL is quoted without its user information.
      {{{"BEACON_URL", "http://alice:s3cret@"}},
       "URL with a host and a valid port, not \"http://xxxxx@\""},
      {{{"BEACON_URL", "https://alice:s3cret@beacon.example:70000/mbeacon"}},
       "not \"https://xxxxx@beacon.example:70000/mbeacon\""},
      {{{"VERIFY_CERTIFICATES", "maybe"}},
       "VERIFY_CERTIFICATES must be true or false (or 1 or 0), not \"maybe\""},
      {{{"CAPTURE_USER_DATA", ""}}, "CAPTURE_USER_DATA must be true or false"},
      {{{"LOG_LEVEL", "verbose"}}, "LOG_LEVEL must be one of trace, debug, info"},
      {{{"APPLICATION_ID", "a\nb"}}, "APPLICATION_ID must not hold control characters"},
      {{{"SERVER", "x"}}, "unknown setting \"SERVER\"; the settings are BEACON_URL, "},
      // One bad setting among good ones: none of them is written.
      {{{"APPLICATION_ID", "after"}, {"LOG_LEVEL", "loud"}}, "LOG_LEVEL must be one of"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings[0].value);
    Write(path_, original);
    const Status written = WriteSettings(path_, c.settings);
    ASSERT_FALSE(written.ok());
    EXPECT_THAT(written.error().message, HasSubstr(c.error));
    EXPECT_THAT(written.error().message, Not(HasSubstr("s3cret")));
    EXPECT_EQ(Read(path_), original);
  }
}

TEST_F(ConfigWriterTest, AcceptsTheUrlsTheTransportTakes) {
  for (const char* url :
       {"https://beacon.example/mbeacon", "HTTP://Beacon.Example:8080/mbeacon?x=1#y",
        "http://127.0.0.1:9/mbeacon", "https://[::1]:8443/mbeacon", "http://beacon_1.example",
        "https://user:pw@beacon.example/mbeacon", "https://bücher.example/mbeacon"}) {
    SCOPED_TRACE(url);
    const Status written = WriteSettings(path_, {{"BEACON_URL", url}});
    ASSERT_TRUE(written.ok()) << written.error().message;
    EXPECT_EQ(Parsed().BeaconURL, url);
  }
}

TEST_F(ConfigWriterTest, AFileThatIsNoObjectIsLeftAlone) {
  for (const std::string original :
       {"{\"orvane_proxy_password\": \"hunter2\",", "[1, 2]", "null"}) {
    SCOPED_TRACE(original);
    Write(path_, original);
    const Status written = WriteSettings(path_, {{"APPLICATION_ID", "x"}});
    ASSERT_FALSE(written.ok());
    EXPECT_THAT(written.error().message, HasSubstr("correct or remove it first"));
    // The parser's own message would quote the text it stopped at.
    EXPECT_THAT(written.error().message, Not(HasSubstr("hunter2")));
    EXPECT_EQ(Read(path_), original);
  }
}

TEST_F(ConfigWriterTest, NoSettingsWriteNothing) {
  ASSERT_TRUE(WriteSettings(path_, {}).ok());
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(ConfigWriterTest, ReplacesTheFileInOneStep) {
  Write(path_, "{\"orvane_application_id\": \"before\"}");
#ifndef _WIN32
  ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
  // A reader that opened the file before the change keeps reading the old file whole, never a
  // half-written one: the new file took the old one's place instead of overwriting it. (Windows
  // does not let a file that is open without delete sharing be replaced.)
  std::ifstream reader(path_, std::ios::binary);
#endif
  ASSERT_TRUE(WriteSettings(path_, {{"APPLICATION_ID", "after"}}).ok());
#ifndef _WIN32
  std::stringstream old;
  old << reader.rdbuf();
  EXPECT_EQ(old.str(), "{\"orvane_application_id\": \"before\"}");
#endif
  EXPECT_EQ(Parsed().ApplicationID, "after");
  // Nothing is left beside it.
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(dir_))
    files.push_back(entry.path().filename().string());
  EXPECT_THAT(files, ::testing::ElementsAre("config.json"));
#ifndef _WIN32
  // The new file is the owner's only, whatever the old one's mode was.
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
}

#ifndef _WIN32
TEST_F(ConfigWriterTest, ANewFileIsTheOwnersOnly) {
  ASSERT_TRUE(WriteSettings(path_, {{"PROXY_PASSWORD", "x"}}).ok());
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}
#else
// The file may hold the proxy password: SYSTEM, the Administrators and the account that wrote it
// may use it, nobody else, whatever the folder passes on. (Wine keeps a file's rights as its
// Unix mode and shows no more than the owner's entry and SYSTEM's: it shows that nobody else is
// let in.)
TEST_F(ConfigWriterTest, TheNewFileIsForSystemAdministratorsAndItsWriterOnly) {
  Write(path_, "{}");
  ASSERT_TRUE(WriteSettings(path_, {{"PROXY_PASSWORD", "x"}}).ok());
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(path_.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, nullptr, nullptr, &descriptor),
            ERROR_SUCCESS);
  wchar_t* text = nullptr;
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
      descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr));
  const std::wstring wide = text;
  LocalFree(text);
  LocalFree(descriptor);
  const std::string dacl(wide.begin(), wide.end());
  // Every entry's SID: "(A;;FA;;;SY)" names SY.
  std::vector<std::string> sids;
  for (size_t open = dacl.find('('); open != std::string::npos; open = dacl.find('(', open + 1)) {
    const std::string ace = dacl.substr(open + 1, dacl.find(')', open) - open - 1);
    sids.push_back(ace.substr(ace.rfind(';') + 1));
  }
  const std::wstring account = platform::ProcessAccountSid();
  for (const std::string& sid : sids) {
    EXPECT_TRUE(sid == "SY" || sid == "BA" || sid == std::string(account.begin(), account.end()))
        << sid << " may use the file: " << dacl;
  }
  EXPECT_NE(std::find(sids.begin(), sids.end(), "SY"), sids.end()) << dacl;
}
#endif

TEST_F(ConfigWriterTest, CommandNeverShowsThePassword) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {{"BEACON_URL=https://b.example/mbeacon", std::string("PROXY_PASSWORD=") + kPassword},
       0,
       "set orvane_beacon_url, orvane_proxy_password",
       ""},
      // Without "=", the argument itself could be the password.
      {{"APPLICATION_ID=a", kPassword}, 2, "", "argument 2 is not KEY=VALUE"},
      {{std::string("PROXY_PASSWORD=") + kPassword, "LOG_LEVEL=chatty"},
       2,
       "",
       "LOG_LEVEL must be one of"},
      {{std::string("PROXY_PASSWORD=") + kPassword + "\n"},
       2,
       "",
       "PROXY_PASSWORD must not hold control characters"},
      {{}, 2, "", "no KEY=VALUE given"},
      // What is no UTF-8 cannot be JSON text: a bad value, not a file that cannot be written.
      {{"APPLICATION_ID=caf\xe9"}, 2, "", "APPLICATION_ID must be UTF-8 text"},
      {{std::string("PROXY_PASSWORD=") + kPassword + "\xff"},
       2,
       "",
       "PROXY_PASSWORD must be UTF-8 text"},
      {{"LOG_\xc3VEL=debug"}, 2, "", "unknown setting \"?\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    const Outcome outcome = Command(c.args);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_THAT(outcome.out, HasSubstr(c.out));
    EXPECT_THAT(outcome.err, HasSubstr(c.err));
    for (const std::string& text : {outcome.out, outcome.err}) {
      EXPECT_THAT(text, Not(HasSubstr("pa\"ss")));
      EXPECT_THAT(text, Not(HasSubstr("wo\\rd")));
    }
  }
  EXPECT_EQ(Parsed().ProxyPassword, kPassword);
}

// config.json is read as the agent reads it, never through a link, and only when it is nested
// no deeper than kMaxConfigDepth: whatever stands at the name, the answer comes at once and
// nothing is written.
TEST_F(ConfigWriterTest, ReadsTheFileWithTheAgentsCare) {
  const auto nested = [](size_t depth) {
    return "{\"site\": " + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  const fs::path target = dir_ / "elsewhere.json";
  const struct {
    const char* what;
    std::function<bool()> plant;  // false: cannot be made here
    const char* error;            // null: written
  } cases[] = {
      {"nested as deep as allowed",
       [&] {
         Write(path_, nested(kMaxConfigDepth));
         return true;
       },
       nullptr},
      {"nested deeper",
       [&] {
         Write(path_, nested(kMaxConfigDepth + 1));
         return true;
       },
       "nested deeper than 64 levels; correct or remove it first"},
      {"nested 100,000 deep",
       [&] {
         Write(path_, nested(100000));
         return true;
       },
       "nested deeper than 64 levels"},
      {"a link to a file",
       [&] {
         Write(target, "{}");
         std::error_code ec;
         fs::create_symlink(target, path_, ec);
         return !ec;
       },
       "it is a link"},
#ifndef _WIN32
      {"a link to /dev/zero",
       [&] {
         std::error_code ec;
         fs::create_symlink("/dev/zero", path_, ec);
         return !ec;
       },
       "it is a link"},
      {"a FIFO", [&] { return ::mkfifo(path_.c_str(), 0600) == 0; }, "not a regular file"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(path_);
    fs::remove(target);
    if (!c.plant()) {
      std::printf("[   NOTE   ] %s cannot be made here\n", c.what);
      continue;
    }
    const auto status = fs::symlink_status(path_).type();
    const auto started = std::chrono::steady_clock::now();
    const Outcome outcome = Command({"APPLICATION_ID=x"});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    if (c.error == nullptr) {
      EXPECT_EQ(outcome.status, 0) << outcome.err;
      EXPECT_EQ(Parsed().ApplicationID, "x");
      continue;
    }
    EXPECT_EQ(outcome.status, 1);
    EXPECT_THAT(outcome.err, HasSubstr(c.error));
    EXPECT_THAT(outcome.err, HasSubstr("config.json"));
    EXPECT_EQ(fs::symlink_status(path_).type(), status) << "left as it was";
    if (fs::exists(target)) {
      EXPECT_EQ(Read(target), "{}");
    }
  }
}

// Writers that run at the same time keep each other's keys: each reads, changes and replaces
// the file while holding its lock.
TEST_F(ConfigWriterTest, ConcurrentWritersKeepEachOthersKeys) {
  const std::vector<Setting> settings = {
      {"BEACON_URL", "https://b.example/mbeacon"},
      {"APPLICATION_ID", "app"},
      {"PROXY_ADDRESS", "http://proxy:3128"},
      {"PROXY_USERNAME", "svc"},
      {"PROXY_PASSWORD", "pw"},
      {"VERIFY_CERTIFICATES", "false"},
      {"USE_HALYARD_ENDPOINTS", "true"},
      {"LOG_LEVEL", "debug"},
  };
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    Write(path_, R"({"orvane_capture_user_data": true})");
    std::atomic<int> ready{0};
    std::vector<std::thread> writers;
    std::vector<Status> results(settings.size());
    for (size_t i = 0; i < settings.size(); ++i) {
      writers.emplace_back([&, i] {
        ++ready;
        while (ready < static_cast<int>(settings.size()))
          std::this_thread::yield();
        results[i] = WriteSettings(path_, {settings[i]});
      });
    }
    for (auto& writer : writers)
      writer.join();
    for (const Status& result : results)
      EXPECT_TRUE(result.ok()) << result.error().message;
    const models::Config c = Parsed();
    EXPECT_EQ(c.BeaconURL, "https://b.example/mbeacon");
    EXPECT_EQ(c.ApplicationID, "app");
    EXPECT_EQ(c.ProxyAddress, "http://proxy:3128");
    EXPECT_EQ(c.ProxyUsername, "svc");
    EXPECT_EQ(c.ProxyPassword, "pw");
    EXPECT_FALSE(c.VerifyCertificates);
    EXPECT_TRUE(c.UseHalyardEndpoints);
    EXPECT_EQ(c.LogLevel, "debug");
    EXPECT_TRUE(c.CaptureUserData);
  }
  // Nothing is left beside the file.
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(dir_))
    files.push_back(entry.path().filename().string());
  EXPECT_THAT(files, ::testing::ElementsAre("config.json"));
}

TEST_F(ConfigWriterTest, AWriterThatFindsTheLockHeldWaitsForIt) {
  Write(path_, "{}");
  auto held = std::make_unique<Expected<platform::FileWriteLock>>(
      platform::LockForWriting(path_, std::chrono::milliseconds(0)));
  ASSERT_TRUE(held->ok()) << held->error().message;
  const auto busy = platform::LockForWriting(path_, std::chrono::milliseconds(0));
  ASSERT_FALSE(busy.ok());
  EXPECT_THAT(busy.error().message, HasSubstr("is being written by another process"));
  // A writer waits while the holder finishes.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    held.reset();
  });
  const Status written = WriteSettings(path_, {{"APPLICATION_ID", "after"}});
  release.join();
  ASSERT_TRUE(written.ok()) << written.error().message;
  EXPECT_EQ(Parsed().ApplicationID, "after");
}

TEST_F(ConfigWriterTest, CommandReportsAFileItCannotWrite) {
  fs::create_directories(path_);  // config.json is a folder
  const Outcome outcome = Command({"APPLICATION_ID=x"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_THAT(outcome.err, HasSubstr("config.json"));
  EXPECT_TRUE(fs::is_directory(path_));
}

}  // namespace
}  // namespace vantrel::agent
