#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/expected.h"

// Small services that differ per platform; windows/ and posix/ hold the two implementations.
namespace vantrel::platform {

// What taking the single-instance lock found.
struct InstanceLock {
  // An error when the lock was not taken: another instance holds it, or the system refused it
  // (the system's code and text).
  Status status;
  // An object of the lock's name held by someone who may not hold the lock: another account's
  // on Windows; on POSIX systems the lock file of the name in the shared temporary folder, where
  // it was kept before. It keeps the agent from nothing; the text names it, for a warning. Empty
  // when there is none.
  std::string foreign;
};

// Takes the single-instance lock `name` for the rest of the process. Only the system's
// administrators (and the account the agent runs as) can hold it, so that no other user can keep
// the agent from starting:
// - Windows: the named mutex Global\<name> (a name that gives its namespace keeps it), owned by
//   the Administrators and open to SYSTEM, the Administrators and the agent's account only. One
//   that exists already counts as another instance's only when one of them owns it; one that
//   another account owns is `foreign`, and the agent then runs without the lock.
// - POSIX: an exclusive lock on the file <name>.lock in `folder`, the agent's own folder, which
//   only its owner (root) can write; the file is never a link, and readable by its owner only, so
//   that nobody else can open it to lock it.
InstanceLock AcquireInstanceLock(const std::string& name, const std::filesystem::path& folder);

// Whether ReadRegularFile reads what a link at the path points to.
enum class Links { Follow, Refuse };

// The whole content of a regular file. Anything else (a FIFO, a directory, a device) is refused
// at once, without waiting for a writer or reading without end; so is a link when `links` says
// so (a symbolic link, or on Windows any reparse point).
Expected<std::string> ReadRegularFile(const std::filesystem::path& path,
                                      Links links = Links::Follow);

// The directory of the running executable.
std::filesystem::path ExecutableDirectory();

// The machine's host name (Windows: the physical DNS host name).
std::string HostName();

// The OS id of the calling thread.
uint64_t ThreadId();

// Returns free heap memory to the operating system where the allocator supports it.
void ReleaseHeap();
// Keeps the allocator to a few heap arenas where it would otherwise make one per thread that
// allocates at the same time as another (glibc: up to eight per core), each holding on to the
// memory it once had. Call before other threads start.
void LimitHeapArenas();

// MD5 of the bytes as 32 lower-case hexadecimal digits.
std::string Md5Hex(std::string_view bytes);

// COM on the calling thread in the single-threaded apartment; no-ops where there is no COM.
Status InitializeCom();
void UninitializeCom();

}  // namespace vantrel::platform
