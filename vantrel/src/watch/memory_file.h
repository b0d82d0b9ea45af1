#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/expected.h"
#include "logging/time.h"
#include "models/generic_instance.h"
#include "watch/instance_cache.h"

namespace vantrel::watch {

// What the watchers' memory keeps of one processed instance: not the instance itself, only what
// recognises it again and what a deletion of it needs.
struct RememberedInstance {
  std::string Hash;         // GenericInstance::Hash: 32 lower-case hex digits
  logging::Time FirstSeen;  // to the second
  // The value of its class's session property, when it had one.
  std::variant<std::monostate, int32_t, std::string> Session;

  bool operator==(const RememberedInstance&) const = default;
};

struct RememberedClass {
  std::string Namespace;
  std::string Class;
  std::string SessionProperty;  // empty when the class names no session
  std::vector<RememberedInstance> Instances;

  bool operator==(const RememberedClass&) const = default;
};

// The watchers' memory: what every watcher had processed at one moment.
struct Memory {
  logging::Time AsOf;
  std::vector<RememberedClass> Classes;
};

// The memory file's layout; a file of another one is not read.
inline constexpr uint16_t kMemoryFormatVersion = 1;
// The largest memory file that is read (a few hundred thousand instances).
inline constexpr uint64_t kMaxMemoryFileBytes = 16 * 1048576;

// The file's bytes: a header (the mark "VTWM", the format version, the time it stands for and the
// body's length), the body (per class its names, then per instance the hash as 16 bytes, the
// seconds between the first sighting and that time, and the session value), then a CRC-32 of
// all of it. An instance whose hash is not 32 hex digits is left out (it is only reported again).
std::string EncodeMemory(const Memory& memory);
// The memory in `bytes`, or why it cannot be used: another format, another version, cut short or
// longer than its header says, or failing its check.
Expected<Memory> DecodeMemory(std::string_view bytes);

// What the memory keeps of a cached instance of a class whose session property is `property`.
RememberedInstance Remember(const InstanceCache::Entry& entry, const std::string& property);
// The small instance that stands for a remembered one once it is restored: its class and its
// session property (a deletion of it needs no more), nothing else.
models::GenericInstancePtr RestoredInstance(const RememberedClass& cls,
                                            const RememberedInstance& instance);

}  // namespace vantrel::watch
