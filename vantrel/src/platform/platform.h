#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/expected.h"

// Small services that differ per platform; windows/ and posix/ hold the two implementations.
namespace vantrel::platform {

// Holds a system-wide, name-keyed exclusive object for the rest of the process (Windows: a named
// mutex, in the Global namespace unless the name gives one, so that it spans every logon
// session; elsewhere: an exclusive lock on a file named after it in the temporary directory).
// The error carries the system's code and text, for example when another process holds the name.
Status AcquireNamedMutex(const std::string& name);

// The whole content of a regular file. Anything else (a FIFO, a directory, a device) is refused
// at once, without waiting for a writer or reading without end.
Expected<std::string> ReadRegularFile(const std::filesystem::path& path);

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
