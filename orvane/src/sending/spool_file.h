#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/expected.h"
#include "protocol/chunk.h"

namespace orvane::core {

// A spooled chunk's file name: "<written>-<serial>-<session>-<records>-<mark>.chunk", where
// <written> is the Unix time in milliseconds it was written at (13 digits, so that names sort by
// age), <serial> tells apart files written in the same millisecond, <session> is 16 hexadecimal
// digits naming the request and prefix the chunk goes out with (chunks of one session share it
// and may go out together), <records> is the number of records it holds and <mark> is "s" when
// the chunk may already be on the server, "n" otherwise. The name alone tells what a file that
// cannot be read any more held.
struct SpoolName {
  int64_t writtenMillis = 0;
  uint64_t serial = 0;
  uint64_t session = 0;
  int32_t records = 0;
  bool mayBeOnServer = false;

  std::string String() const;
  // None for a name of another form.
  static std::optional<SpoolName> Parse(std::string_view name);
  // The order in which files go out: oldest first.
  bool operator<(const SpoolName& other) const {
    return writtenMillis != other.writtenMillis ? writtenMillis < other.writtenMillis
                                                : serial < other.serial;
  }
};

// What names the request and prefix of a chunk, for SpoolName::session.
uint64_t SpoolSessionOf(const Chunk& chunk);

// The file form of a chunk (format version 1, little-endian): the magic "OVSP", the version, the
// chunk's request and prefix parts, its record count, tries, the time of its first try and of its
// newest record, a CRC-32 of all of that, and then its records as one gzip member, which the
// member's own CRC-32 and length check.
inline constexpr uint16_t SPOOL_FORMAT_VERSION = 1;
vantrel::Expected<std::string> EncodeSpoolFile(const Chunk& chunk);
// The chunk a file holds, checked; `maxRecordBytes` bounds what its records may unpack to.
vantrel::Expected<Chunk> DecodeSpoolFile(std::string_view file, size_t maxRecordBytes);

}  // namespace orvane::core
