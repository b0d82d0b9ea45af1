/*
 * Turns the watchers' remembered instances into a compact byte string and back. Remember reduces a
 * cache entry to its hash, first-seen time and session value; EncodeMemory packs these by class
 * behind a header and closes with a checksum. DecodeMemory tests mark, version, lengths and
 * checksum in that order before it reads the body, and RestoredInstance rebuilds a minimal
 * instance from what was kept. The Put functions and Reader mirror each other, so a field changed
 * in one direction must change in the other.
 */
#include "watch/memory_file.h"

#include <zlib.h>

#include <array>
#include <optional>

#include <fmt/format.h>

namespace vantrel::watch {
namespace {

constexpr std::string_view kMark = "VTWM";
// The mark, the version, the time and the body's length.
constexpr size_t kHeaderBytes = 4 + 2 + 8 + 4;
constexpr size_t kCheckBytes = 4;
constexpr size_t kHashBytes = 16;
constexpr int64_t kNanosPerSecond = 1000000000;

// These values are written to the file, so renumbering them would make stored memories read
// wrongly.
enum SessionTag : uint8_t { kNoSession = 0, kIntegerSession = 1, kTextSession = 2 };

uint32_t Crc32(std::string_view data) {
  return static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Little-endian fixed-size fields and LEB128 variable-size ones.
void PutFixed(std::string& out, uint64_t value, int bytes) {
  // Writes the lowest byte first, whatever the machine's byte order: 0x0102 in two bytes becomes
  // 02 01.
  for (int i = 0; i < bytes; ++i)
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}
// Seven bits per byte, lowest group first, with the top bit set while more follow: 300 becomes AC
// 02.
void PutVarint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}
// Folds the sign into the lowest bit so that small negative numbers stay short too: 0, -1, 1, -2
// become 0, 1, 2, 3.
uint64_t ZigZag(int64_t value) {
  return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
}
int64_t UnZigZag(uint64_t value) {
  return static_cast<int64_t>(value >> 1) ^ -static_cast<int64_t>(value & 1);
}
void PutText(std::string& out, std::string_view text) {
  PutVarint(out, text.size());
  out.append(text);
}

// Upper-case digits are refused because decoding writes lower-case ones, and a hash must come back
// unchanged.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The 16 bytes a hash's hex digits stand for, or nothing when it is not 32 lower-case hex digits.
std::optional<std::array<char, kHashBytes>> HashBytes(std::string_view hash) {
  if (hash.size() != 2 * kHashBytes) return std::nullopt;
  std::array<char, kHashBytes> bytes{};
  for (size_t i = 0; i < kHashBytes; ++i) {
    const int high = HexDigit(hash[2 * i]);
    const int low = HexDigit(hash[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = static_cast<char>(high * 16 + low);
  }
  return bytes;
}

// Rounds down, also before 1970, where plain division goes towards zero: -1.5 seconds gives -1
// with a negative remainder, hence -2.
int64_t Seconds(const logging::Time& time) {
  const int64_t nanos = time.UnixNanos();
  return nanos / kNanosPerSecond - (nanos % kNanosPerSecond < 0 ? 1 : 0);
}

// Reads the body's fields in order; once a field does not fit, it stays failed.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}

  // A field that does not fit gives 0, so only failed() tells it from a stored zero.
  uint64_t Fixed(int bytes) {
    std::string_view field = take(static_cast<size_t>(bytes));
    uint64_t value = 0;
    for (size_t i = 0; i < field.size(); ++i)
      value |= static_cast<uint64_t>(static_cast<unsigned char>(field[i])) << (8 * i);
    return value;
  }
  uint64_t Varint() {
    uint64_t value = 0;
    // Ten bytes of seven bits cover 64 bits; a tenth byte that still announces another is a
    // failure.
    for (int shift = 0; shift < 64; shift += 7) {
      std::string_view byte = take(1);
      if (byte.empty()) return 0;
      const auto b = static_cast<unsigned char>(byte[0]);
      value |= static_cast<uint64_t>(b & 0x7f) << shift;
      if ((b & 0x80) == 0) return value;
    }
    failed_ = true;
    return 0;
  }
  // A count of items that each take at least one byte: never more than the bytes left.
  uint64_t Count() {
    const uint64_t count = Varint();
    // A count larger than the remaining data fails here instead of driving a long loop or a large
    // allocation.
    if (count > data_.size() - pos_) failed_ = true;
    return failed_ ? 0 : count;
  }
  std::string Text() { return std::string(take(Count())); }
  std::string_view take(uint64_t n) {
    // The position never exceeds the size, so this subtraction cannot wrap, whereas pos_ + n could
    // for a large n.
    if (failed_ || data_.size() - pos_ < n) {
      failed_ = true;
      return {};
    }
    pos_ += static_cast<size_t>(n);
    return data_.substr(pos_ - static_cast<size_t>(n), static_cast<size_t>(n));
  }
  bool failed() const { return failed_; }
  bool done() const { return pos_ == data_.size(); }

 private:
  std::string_view data_;
  size_t pos_ = 0;
  bool failed_ = false;
};

}  // namespace

std::string EncodeMemory(const Memory& memory) {
  std::string body;
  const int64_t asOf = Seconds(memory.AsOf);
  PutVarint(body, memory.Classes.size());
  for (const RememberedClass& cls : memory.Classes) {
    PutText(body, cls.Namespace);
    PutText(body, cls.Class);
    PutText(body, cls.SessionProperty);
    // The instances get a buffer of their own because their count must precede them and is known
    // only after unusable hashes have been skipped.
    std::string instances;
    uint64_t count = 0;
    for (const RememberedInstance& instance : cls.Instances) {
      const auto hash = HashBytes(instance.Hash);
      if (!hash) continue;
      ++count;
      instances.append(hash->data(), hash->size());
      // Stores the age in whole seconds, which is shorter than a full time: 90 seconds becomes 180
      // and takes two bytes. Fractions of a second are lost; a first-seen time after AsOf gives a
      // negative age, which ZigZag preserves.
      PutVarint(instances, ZigZag(asOf - Seconds(instance.FirstSeen)));
      if (const auto* number = std::get_if<int32_t>(&instance.Session)) {
        instances.push_back(static_cast<char>(kIntegerSession));
        PutVarint(instances, ZigZag(*number));
      } else if (const auto* text = std::get_if<std::string>(&instance.Session)) {
        instances.push_back(static_cast<char>(kTextSession));
        PutText(instances, *text);
      } else {
        instances.push_back(static_cast<char>(kNoSession));
      }
    }
    PutVarint(body, count);
    body += instances;
  }

  std::string file;
  file.reserve(kHeaderBytes + body.size() + kCheckBytes);
  file.append(kMark);
  PutFixed(file, kMemoryFormatVersion, 2);
  PutFixed(file, static_cast<uint64_t>(memory.AsOf.UnixNanos()), 8);
  PutFixed(file, body.size(), 4);
  file += body;
  // The checksum covers mark, header and body, and is computed before its own bytes are added.
  PutFixed(file, Crc32(file), 4);
  return file;
}

Expected<Memory> DecodeMemory(std::string_view bytes) {
  if (bytes.size() < kMark.size() || bytes.substr(0, kMark.size()) != kMark) {
    return Error{"not a watchers' memory"};
  }
  Reader header(bytes.substr(kMark.size()));
  const auto version = static_cast<uint16_t>(header.Fixed(2));
  if (header.failed()) return Error{"cut short"};
  // The version is judged before the later fields, since another version may lay them out
  // differently.
  if (version != kMemoryFormatVersion) {
    return Error{fmt::format("format version {}, not {}", version, kMemoryFormatVersion)};
  }
  const auto asOfNanos = static_cast<int64_t>(header.Fixed(8));
  const uint64_t bodyBytes = header.Fixed(4);
  // The order matters: an unfailed header proves that kHeaderBytes are present, and the next test
  // proves room for the check, so neither subtraction wraps.
  if (header.failed() || bytes.size() - kHeaderBytes < kCheckBytes ||
      bytes.size() - kHeaderBytes - kCheckBytes < bodyBytes) {
    return Error{"cut short"};
  }
  if (bytes.size() != kHeaderBytes + bodyBytes + kCheckBytes) {
    return Error{"longer than its header says"};
  }
  const std::string_view checked = bytes.substr(0, kHeaderBytes + bodyBytes);
  if (Reader(bytes.substr(checked.size())).Fixed(4) != Crc32(checked)) {
    return Error{"fails its check"};
  }

  Memory memory;
  memory.AsOf = logging::Time::FromUnixNanos(asOfNanos);
  const int64_t asOf = Seconds(memory.AsOf);
  Reader body(bytes.substr(kHeaderBytes, bodyBytes));
  const uint64_t classes = body.Count();
  for (uint64_t c = 0; c < classes && !body.failed(); ++c) {
    RememberedClass& cls = memory.Classes.emplace_back();
    cls.Namespace = body.Text();
    cls.Class = body.Text();
    cls.SessionProperty = body.Text();
    const uint64_t instances = body.Count();
    for (uint64_t i = 0; i < instances && !body.failed(); ++i) {
      RememberedInstance& instance = cls.Instances.emplace_back();
      const std::string_view hash = body.take(kHashBytes);
      instance.Hash.reserve(2 * kHashBytes);
      for (const char byte : hash)
        instance.Hash += fmt::format("{:02x}", static_cast<unsigned char>(byte));
      const int64_t firstSeen = asOf - UnZigZag(body.Varint());
      instance.FirstSeen = logging::Time::FromUnixNanos(firstSeen * kNanosPerSecond);
      // After a failed read this gives 0, the tag for no session, so cut data reaches the final
      // test rather than the unknown-kind error.
      switch (body.Fixed(1)) {
        case kNoSession:
          break;
        case kIntegerSession:
          instance.Session = static_cast<int32_t>(UnZigZag(body.Varint()));
          break;
        case kTextSession:
          instance.Session = body.Text();
          break;
        default:
          return Error{"an instance's session value is of no known kind"};
      }
    }
  }
  // Leftover bytes are an error just as missing ones are; a partly filled memory is not returned.
  if (body.failed() || !body.done()) return Error{"its contents do not match their lengths"};
  return memory;
}

// The integer map is searched first, so it wins if the property exists under both types. With no
// property name, no instance or no match, the session value stays empty.
RememberedInstance Remember(const InstanceCache::Entry& entry, const std::string& property) {
  RememberedInstance remembered{entry.Hash, entry.FirstSeen, {}};
  if (property.empty() || !entry.Instance) return remembered;
  const models::GenericInstance& instance = *entry.Instance;
  if (const auto it = instance.Int32Properties.find(property);
      it != instance.Int32Properties.end()) {
    remembered.Session = it->second;
  } else if (const auto text = instance.StringProperties.find(property);
             text != instance.StringProperties.end()) {
    remembered.Session = text->second;
  }
  return remembered;
}

// Puts the session value back under the type it was remembered with. Apart from that and the
// class, nothing is set, so other properties look missing to a reader.
models::GenericInstancePtr RestoredInstance(const RememberedClass& cls,
                                            const RememberedInstance& instance) {
  auto restored = std::make_shared<models::GenericInstance>();
  restored->Class = cls.Class;
  if (const auto* number = std::get_if<int32_t>(&instance.Session)) {
    restored->Int32Properties[cls.SessionProperty] = *number;
  } else if (const auto* text = std::get_if<std::string>(&instance.Session)) {
    restored->StringProperties[cls.SessionProperty] = *text;
  }
  return restored;
}

}  // namespace vantrel::watch
