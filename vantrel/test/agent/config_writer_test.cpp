#include "agent/config_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "models/config.h"

#ifndef _WIN32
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
       "BEACON_URL must be an http:// or https:// URL with a host, not "
       "\"beacon.example/mbeacon\""},
      {{{"BEACON_URL", "https:///mbeacon"}}, "BEACON_URL must be an http:// or https:// URL"},
      {{{"BEACON_URL", "ftp://beacon.example"}}, "BEACON_URL must be an http:// or https:// URL"},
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
    SCOPED_TRACE(c.error);
    Write(path_, original);
    const Status written = WriteSettings(path_, c.settings);
    ASSERT_FALSE(written.ok());
    EXPECT_THAT(written.error().message, HasSubstr(c.error));
    EXPECT_EQ(Read(path_), original);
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
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
#endif
}

#ifndef _WIN32
TEST_F(ConfigWriterTest, ANewFileIsTheOwnersOnly) {
  ASSERT_TRUE(WriteSettings(path_, {{"PROXY_PASSWORD", "x"}}).ok());
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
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

TEST_F(ConfigWriterTest, CommandReportsAFileItCannotWrite) {
  fs::create_directories(path_);  // config.json is a folder
  const Outcome outcome = Command({"APPLICATION_ID=x"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_THAT(outcome.err, HasSubstr("config.json"));
  EXPECT_TRUE(fs::is_directory(path_));
}

}  // namespace
}  // namespace vantrel::agent
