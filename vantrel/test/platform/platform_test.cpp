#include "platform/platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace vantrel::platform {
namespace {

// A name no other test run uses, so that runs in parallel do not meet.
std::string UniqueName(const std::string& stem) {
  static std::atomic<int> counter{0};
  return "vantrel-test-" + stem + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
         std::to_string(counter++);
}

TEST(NamedMutexTest, SecondAcquisitionOfTheSameNameFailsWithCodeAndText) {
  const std::string name = UniqueName("second");
  ASSERT_TRUE(AcquireNamedMutex(name).ok());
  const Status second = AcquireNamedMutex(name);
  ASSERT_FALSE(second.ok());
  EXPECT_NE(second.error().code, 0);
  EXPECT_FALSE(second.error().message.empty());
  EXPECT_TRUE(AcquireNamedMutex(UniqueName("other")).ok());
}

#ifdef _WIN32
// The service in session 0 and a console instance in a user's session must meet.
TEST(NamedMutexTest, TheNameLivesInTheGlobalNamespace) {
  const std::string name = UniqueName("global");
  ASSERT_TRUE(AcquireNamedMutex(name).ok());
  const std::wstring global = L"Global\\" + std::wstring(name.begin(), name.end());
  HANDLE opened = OpenMutexW(SYNCHRONIZE, FALSE, global.c_str());
  EXPECT_NE(opened, nullptr) << GetLastError();
  if (opened != nullptr) CloseHandle(opened);
  EXPECT_FALSE(AcquireNamedMutex("Global\\" + name).ok());
}
#endif

#ifndef _WIN32
TEST(NamedMutexTest, HeldAcrossProcessesUntilTheHolderEnds) {
  const std::string name = UniqueName("fork");
  int ready[2];
  int release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool ok = AcquireNamedMutex(name).ok();
    char c = ok ? '1' : '0';
    (void)!write(ready[1], &c, 1);
    (void)!read(release[0], &c, 1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, '1');
  const Status whileHeld = AcquireNamedMutex(name);
  EXPECT_FALSE(whileHeld.ok());
  (void)!write(release[1], &c, 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(AcquireNamedMutex(name).ok()) << "the kernel releases the lock of a dead process";
  for (int fd : {ready[0], ready[1], release[0], release[1]})
    close(fd);
}
#endif

// Whatever stands at the path, the answer comes at once: a FIFO without a writer or a device
// that never ends must not hold up the reader.
TEST(ReadRegularFileTest, ReadsARegularFileAndRefusesAnythingElseAtOnce) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / UniqueName("read");
  fs::create_directories(dir / "directory");
  const std::string bytes("{\"a\":\r\n1}\0end", 13);
  std::ofstream(dir / "regular", std::ios::binary) << bytes;
  std::ofstream(dir / "empty", std::ios::binary).flush();
#ifndef _WIN32
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
#endif
  const struct {
    fs::path path;
    std::optional<std::string> content;  // none: refused with `error`
    const char* error;
  } cases[] = {
      {dir / "regular", bytes, nullptr},
      {dir / "empty", "", nullptr},
      {dir / "missing", std::nullopt, "open "},
      {dir / "directory", std::nullopt, "open "},
#ifndef _WIN32
      {dir / "fifo", std::nullopt, "not a regular file"},
      {"/dev/zero", std::nullopt, "not a regular file"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    const auto started = std::chrono::steady_clock::now();
    const Expected<std::string> text = ReadRegularFile(c.path);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    if (c.content) {
      ASSERT_TRUE(text.ok()) << text.error().message;
      EXPECT_EQ(*text, *c.content);
    } else {
      ASSERT_FALSE(text.ok());
      EXPECT_NE(text.error().message.find(c.error), std::string::npos) << text.error().message;
      EXPECT_NE(text.error().message.find(c.path.string()), std::string::npos)
          << text.error().message;
    }
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

TEST(Md5HexTest, KnownDigests) {
  EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Md5Hex("-210abtrue"), Md5Hex(std::string("-210abtrue")));
  EXPECT_EQ(Md5Hex(std::string_view("a\0b", 3)).size(), 32u);
}

TEST(PlatformTest, ProcessAndThreadFacts) {
  EXPECT_TRUE(std::filesystem::is_directory(ExecutableDirectory()));
  EXPECT_FALSE(HostName().empty());
  const uint64_t main = ThreadId();
  uint64_t other = 0;
  std::thread([&] { other = ThreadId(); }).join();
  EXPECT_NE(main, 0u);
  EXPECT_NE(main, other);
  ReleaseHeap();
}

TEST(PlatformTest, ComInitialisationPerThread) {
  std::thread([] {
    const Status first = InitializeCom();
    EXPECT_TRUE(first.ok()) << first.error().message;
#ifdef _WIN32
    // A second initialisation on the same thread is not plain success.
    const Status again = InitializeCom();
    EXPECT_FALSE(again.ok());
    if (!again.ok()) {
      EXPECT_NE(again.error().code, 0);
    }
    UninitializeCom();
#endif
    UninitializeCom();
  }).join();
}

}  // namespace
}  // namespace vantrel::platform
