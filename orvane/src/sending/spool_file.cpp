/*
 * Turns a chunk into the bytes of a spool file and back, and builds and parses the name such a
 * file carries. Encoding appends the header fields in a fixed order, seals them with a CRC-32 and
 * adds the gzipped records; decoding reads the same order through Reader and checks the header
 * before it unpacks anything. The two sides therefore have to change together. Nothing here
 * touches the disk or keeps state between calls.
 */
#include "sending/spool_file.h"

#include <zlib.h>

#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "transport/gzip.h"

namespace orvane::core {
namespace {

constexpr char kMagic[4] = {'O', 'V', 'S', 'P'};
constexpr std::string_view kSuffix = ".chunk";
// The longest text a header field may hold when read back.
constexpr uint32_t kMaxFieldBytes = 1 << 20;

// Lowest byte first whatever the host's byte order: 0x0102 goes out as 02 01. Reader::Unsigned
// undoes this.
void PutU16(std::string& out, uint16_t v) {
  for (int i = 0; i < 2; ++i)
    out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void PutI64(std::string& out, int64_t v) {
  const auto u = static_cast<uint64_t>(v);
  for (int i = 0; i < 8; ++i)
    out.push_back(static_cast<char>((u >> (8 * i)) & 0xff));
}
// The length goes first and no terminator follows, so a text may hold any byte: "ab" becomes 02 00
// 00 00 61 62.
void PutText(std::string& out, std::string_view text) {
  PutU32(out, static_cast<uint32_t>(text.size()));
  out.append(text);
}

// Reads the header fields in order; fails once and stays failed.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}

  // A failed read gives 0, so a caller can read a run of fields and ask failed() once at the end.
  // take() has already moved pos_ past the field, hence the subtraction in the index; the cast to
  // unsigned char keeps a byte of 0x80 or more from being sign-extended into the higher bytes.
  uint64_t Unsigned(int bytes) {
    if (!take(static_cast<size_t>(bytes))) return 0;
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
      v |= static_cast<uint64_t>(static_cast<unsigned char>(
               data_[pos_ - static_cast<size_t>(bytes) + static_cast<size_t>(i)]))
           << (8 * i);
    return v;
  }
  int64_t I64() { return static_cast<int64_t>(Unsigned(8)); }
  std::string Text() {
    const auto size = static_cast<uint32_t>(Unsigned(4));
    // The header's CRC is compared only after all fields are read, so this length is still
    // unverified: the bound limits what a damaged one can make us copy.
    if (size > kMaxFieldBytes || !take(size)) {
      failed_ = true;
      return {};
    }
    return std::string(data_.substr(pos_ - size, size));
  }
  bool failed() const { return failed_; }
  size_t position() const { return pos_; }

 private:
  bool take(size_t n) {
    // pos_ never passes the end, so the subtraction cannot wrap, while pos_ + n could for a large
    // n.
    if (failed_ || data_.size() - pos_ < n) {
      failed_ = true;
      return false;
    }
    pos_ += n;
    return true;
  }
  std::string_view data_;
  size_t pos_ = 0;
  bool failed_ = false;
};

uint32_t Crc32(std::string_view data) {
  return static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Takes the running hash and returns the new one, so that several texts can be chained.
uint64_t Fnv1a(uint64_t hash, std::string_view text) {
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  // A separator, so that ("ab", "c") and ("a", "bc") differ.
  hash ^= 0xff;
  hash *= 1099511628211ULL;
  return hash;
}

template <class T>
bool ParseNumber(std::string_view text, T& value, int base = 10) {
  // The whole text has to be the number: "12x" fails because parsing stops before the end, and a
  // value too large for T fails through the error code.
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

// Time 1700000000000, serial 7, session 0xab and 12 records, unmarked, give
// "1700000000000-000007-00000000000000ab-12-n.chunk". The widths are minimums: a serial above
// 999999 takes more digits.
std::string SpoolName::String() const {
  return fmt::format("{:013}-{:06}-{:016x}-{}-{}{}", writtenMillis, serial, session, records,
                     mayBeOnServer ? 's' : 'n', kSuffix);
}

std::optional<SpoolName> SpoolName::Parse(std::string_view name) {
  if (!name.ends_with(kSuffix)) return std::nullopt;
  name.remove_suffix(kSuffix.size());
  std::string_view parts[5];
  // The first four parts end at a dash and the fifth takes the rest, so a surplus dash lands in
  // the mark and is refused below.
  for (int i = 0; i < 5; ++i) {
    const size_t dash = i < 4 ? name.find('-') : name.size();
    if (dash == std::string_view::npos) return std::nullopt;
    parts[i] = name.substr(0, dash);
    name.remove_prefix(i < 4 ? dash + 1 : dash);
  }
  SpoolName parsed;
  if (parts[0].size() != 13 || !ParseNumber(parts[0], parsed.writtenMillis) ||
      !ParseNumber(parts[1], parsed.serial) || parts[2].size() != 16 ||
      !ParseNumber(parts[2], parsed.session, 16) || !ParseNumber(parts[3], parsed.records) ||
      parsed.records < 0 || (parts[4] != "n" && parts[4] != "s")) {
    return std::nullopt;
  }
  parsed.mayBeOnServer = parts[4] == "s";
  return parsed;
}

// The result is written into file names that outlive the process: another order of parts or other
// constants would keep files of an earlier run from matching new chunks of the same session.
uint64_t SpoolSessionOf(const Chunk& chunk) {
  uint64_t hash = 14695981039346656037ULL;
  for (const std::string* part :
       {&chunk.pathAndQuery, &chunk.clientIP, &chunk.prefixHead, &chunk.prefixTail})
    hash = Fnv1a(hash, *part);
  return hash;
}

vantrel::Expected<std::string> EncodeSpoolFile(const Chunk& chunk) {
  transport::GzipResult records = transport::GzipCompress(chunk.records);
  if (records.error) return vantrel::Error{*records.error};
  std::string file(kMagic, sizeof kMagic);
  PutU16(file, SPOOL_FORMAT_VERSION);
  PutU16(file, 0);  // no flags yet
  PutText(file, chunk.pathAndQuery);
  PutText(file, chunk.clientIP);
  PutText(file, chunk.prefixHead);
  PutText(file, chunk.prefixTail);
  PutU32(file, static_cast<uint32_t>(chunk.recordCount));
  PutU32(file, static_cast<uint32_t>(chunk.tries));
  // 0 stands for a time that is not set; decoding then leaves the field at its default.
  PutI64(file, chunk.firstTried.IsZero() ? 0 : chunk.firstTried.UnixMillis());
  PutI64(file, chunk.newest.IsZero() ? 0 : chunk.newest.UnixMillis());
  // The CRC is computed before PutU32 appends it, so it covers everything from the magic up to
  // here but not itself.
  PutU32(file, Crc32(file));
  file += records.data;
  return file;
}

vantrel::Expected<Chunk> DecodeSpoolFile(std::string_view file, size_t maxRecordBytes) {
  if (file.size() < sizeof kMagic || std::memcmp(file.data(), kMagic, sizeof kMagic) != 0) {
    return vantrel::Error{"not a spool file"};
  }
  Reader reader(file.substr(sizeof kMagic));
  const auto version = static_cast<uint16_t>(reader.Unsigned(2));
  // Checked before the other fields because their layout depends on the version. A file too short
  // to hold one falls through to the "cut short" error.
  if (!reader.failed() && version != SPOOL_FORMAT_VERSION) {
    return vantrel::Error{
        fmt::format("format version {} is not {}", version, SPOOL_FORMAT_VERSION)};
  }
  reader.Unsigned(2);
  Chunk chunk;
  chunk.pathAndQuery = reader.Text();
  chunk.clientIP = reader.Text();
  chunk.prefixHead = reader.Text();
  chunk.prefixTail = reader.Text();
  chunk.recordCount = static_cast<int32_t>(reader.Unsigned(4));
  chunk.tries = static_cast<int32_t>(reader.Unsigned(4));
  const int64_t firstTried = reader.I64();
  const int64_t newest = reader.I64();
  // Taken before the CRC is read, and counted from the start of the file, which is why the magic
  // is added. With four empty texts that is 4 + 44 = 48: the CRC sits at 48 to 51 and the records
  // begin at 52.
  const size_t headerEnd = sizeof kMagic + reader.position();
  const auto crc = static_cast<uint32_t>(reader.Unsigned(4));
  if (reader.failed()) return vantrel::Error{"the header is cut short"};
  if (crc != Crc32(file.substr(0, headerEnd))) return vantrel::Error{"the header fails its check"};
  // The counts are stored as unsigned, so one with its top bit set comes back negative.
  if (chunk.recordCount < 0 || chunk.tries < 0) return vantrel::Error{"the header is not sound"};
  transport::GzipResult records =
      transport::GzipDecompress(file.substr(headerEnd + 4), maxRecordBytes);
  if (records.error) return vantrel::Error{"the records: " + *records.error};
  chunk.records = std::move(records.data);
  if (firstTried != 0) {
    chunk.firstTried =
        logging::Time::Utc(logging::Time::Instant(std::chrono::milliseconds(firstTried)));
  }
  if (newest != 0) {
    chunk.newest = logging::Time::Utc(logging::Time::Instant(std::chrono::milliseconds(newest)));
  }
  return chunk;
}

}  // namespace orvane::core
