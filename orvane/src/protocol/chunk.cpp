/*
 * Assembles the body of a post from the stored prefix halves, a fresh "tx" and the records, and
 * notes the answers of its first tries.
 */
#include "protocol/chunk.h"

#include "protocol/record_builder.h"

namespace orvane::core {

std::string Chunk::Body(logging::Time transmission) const {
  RecordBuilder prefix;
  prefix.AddRaw(prefixHead);
  RecordBuilder times;
  times.Add("tx", transmission.UnixMillis());
  prefix.AddRaw(times.str());
  prefix.AddRaw(prefixTail);
  std::string body = prefix.Take();
  // Records bring their own leading '&', so plain appending joins them.
  body += records;
  return body;
}

void Chunk::Tried(int code, logging::Time at) {
  if (tries++ == 0) firstTried = at;
  if (answers.size() < kAnswersKept) answers.push_back(code);
}

}  // namespace orvane::core
