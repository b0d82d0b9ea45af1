#include "platform/platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <gmock/gmock.h>

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <sddl.h>
// clang-format on
#else
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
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

// A folder of the test's own, removed with it.
class Folder {
 public:
  explicit Folder(const std::string& stem)
      : path_(std::filesystem::temp_directory_path() / UniqueName(stem)) {
    std::filesystem::create_directories(path_);
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

TEST(InstanceLockTest, SecondAcquisitionOfTheSameNameFailsWithCodeAndText) {
  const Folder folder("lock");
  const std::string name = UniqueName("second");
  const InstanceLock first = AcquireInstanceLock(name, folder.path());
  ASSERT_TRUE(first.status.ok()) << first.status.error().message;
  EXPECT_EQ(first.foreign, "");
  const InstanceLock second = AcquireInstanceLock(name, folder.path());
  ASSERT_FALSE(second.status.ok());
  EXPECT_NE(second.status.error().code, 0);
  EXPECT_FALSE(second.status.error().message.empty());
  EXPECT_EQ(second.foreign, "");
  EXPECT_TRUE(AcquireInstanceLock(UniqueName("other"), folder.path()).status.ok());
}

#ifdef _WIN32
// The service in session 0 and a console instance in a user's session must meet.
TEST(InstanceLockTest, TheNameLivesInTheGlobalNamespace) {
  const std::string name = UniqueName("global");
  ASSERT_TRUE(AcquireInstanceLock(name, {}).status.ok());
  const std::wstring global = L"Global\\" + std::wstring(name.begin(), name.end());
  HANDLE opened = OpenMutexW(SYNCHRONIZE, FALSE, global.c_str());
  EXPECT_NE(opened, nullptr) << GetLastError();
  if (opened != nullptr) CloseHandle(opened);
  EXPECT_FALSE(AcquireInstanceLock("Global\\" + name, {}).status.ok());
}

// An object of the name that another account made, however it made it, is no instance's lock:
// it is named for a warning and keeps the agent from nothing. (Under Wine every process runs as
// the same administrator; the account shows in the object's owner and access only.)
TEST(InstanceLockTest, AnObjectOfTheNameThatAnotherAccountMadeIsForeign) {
  const struct {
    const char* made;
    const wchar_t* security;  // null: the system's default
    const char* foreign;
  } cases[] = {
      // Owned by the account's default owner, which is neither SYSTEM nor the Administrators.
      {"owned by another account, open to all", L"D:P(A;;GA;;;WD)", "(owned by "},
      {"closed to everyone", L"D:P", "(no access for this account)"},
      {"with the default security", nullptr, "(owned by "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.made);
    const std::string name = UniqueName("foreign");
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (c.security != nullptr) {
      ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.security, SDDL_REVISION_1,
                                                                       &descriptor, nullptr));
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const std::wstring global = L"Global\\" + std::wstring(name.begin(), name.end());
    HANDLE squatter =
        CreateMutexW(c.security != nullptr ? &attributes : nullptr, FALSE, global.c_str());
    ASSERT_NE(squatter, nullptr) << GetLastError();
    const InstanceLock lock = AcquireInstanceLock(name, {});
    EXPECT_TRUE(lock.status.ok()) << lock.status.error().message;
    EXPECT_THAT(lock.foreign, ::testing::HasSubstr(c.foreign));
    EXPECT_THAT(lock.foreign, ::testing::HasSubstr(name));
    CloseHandle(squatter);
    if (descriptor != nullptr) LocalFree(descriptor);
    // With the squatter gone, the agent's own lock works as ever.
    EXPECT_TRUE(AcquireInstanceLock(name, {}).status.ok());
    const InstanceLock second = AcquireInstanceLock(name, {});
    EXPECT_FALSE(second.status.ok());
    EXPECT_EQ(second.foreign, "");
  }
}
#endif

#ifndef _WIN32
// A child process that runs `body`, hands back the character it returns, and keeps what it
// took (locks, open files) until the object is released or destroyed.
class HoldingChild {
 public:
  explicit HoldingChild(const std::function<char()>& body) {
    if (::pipe(ready_) != 0 || ::pipe(release_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      char c = body();
      (void)!::write(ready_[1], &c, 1);
      (void)!::read(release_[0], &c, 1);
      ::_exit(0);
    }
    if (pid_ > 0 && ::read(ready_[0], &answer_, 1) != 1) answer_ = 0;
  }
  ~HoldingChild() {
    Release();
    for (int fd : {ready_[0], ready_[1], release_[0], release_[1]})
      if (fd >= 0) ::close(fd);
  }
  HoldingChild(const HoldingChild&) = delete;
  HoldingChild& operator=(const HoldingChild&) = delete;

  // What `body` returned; 0 when the child did not start.
  char answer() const { return answer_; }
  // Lets the child end, and waits until it has.
  void Release() {
    if (pid_ <= 0) return;
    const char c = 0;
    (void)!::write(release_[1], &c, 1);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  int ready_[2] = {-1, -1};
  int release_[2] = {-1, -1};
  pid_t pid_ = -1;
  char answer_ = 0;
};

TEST(InstanceLockTest, HeldAcrossProcessesUntilTheHolderEnds) {
  const Folder folder("lock-fork");
  const std::string name = UniqueName("fork");
  HoldingChild holder(
      [&] { return AcquireInstanceLock(name, folder.path()).status.ok() ? '1' : '0'; });
  ASSERT_EQ(holder.answer(), '1');
  EXPECT_FALSE(AcquireInstanceLock(name, folder.path()).status.ok());
  holder.Release();
  EXPECT_TRUE(AcquireInstanceLock(name, folder.path()).status.ok())
      << "the kernel releases the lock of a dead process";
}

// What an unprivileged user (nobody) can do to the lock: take the name in the shared temporary
// folder, where the lock was kept before, and nothing in the agent's folder. Needs root.
TEST(InstanceLockTest, AnUnprivilegedUserCannotHoldTheLock) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run a squatter as nobody";
  const struct passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const Folder folder("lock-squat");
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
  const std::string name = UniqueName("squat");
  const std::filesystem::path old = std::filesystem::temp_directory_path() / (name + ".lock");
  // The lock file an earlier run of the agent left.
  const std::filesystem::path file = folder.path() / (name + ".lock");
  ::close(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));

  // What the squatter managed: '1' holds the old name, '2' opened the agent's lock file as well,
  // '3' made one of its own in the agent's folder.
  HoldingChild squatter([&] {
    char c = '0';
    if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) return c;
    const int fd = ::open(old.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) c = '1';
    if (::open(file.c_str(), O_RDONLY | O_CLOEXEC) >= 0) c = '2';
    if (::open((folder.path() / "own.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600) >= 0)
      c = '3';
    return c;
  });
  EXPECT_EQ(squatter.answer(), '1')
      << "0: the squatter took nothing; 2, 3: it reached the agent's folder";
  const InstanceLock lock = AcquireInstanceLock(name, folder.path());
  EXPECT_TRUE(lock.status.ok()) << lock.status.error().message;
  EXPECT_THAT(lock.foreign, ::testing::HasSubstr(old.string()));
  EXPECT_THAT(lock.foreign, ::testing::HasSubstr("owned by uid " + std::to_string(nobody->pw_uid)));
  squatter.Release();
  std::filesystem::remove(old);

  // A lock file made by hand, readable by all, is the owner's only once the agent takes it.
  const std::string made = UniqueName("by-hand");
  ::close(::open((folder.path() / (made + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  ASSERT_TRUE(AcquireInstanceLock(made, folder.path()).status.ok());
  struct stat st {};
  ASSERT_EQ(::stat((folder.path() / (made + ".lock")).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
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
