/*
 * Builds records and prefixes by appending pairs to one string, placing a delimiter before each
 * addition except the first. Text values are escaped on the way in, while keys and raw pairs are
 * taken as they are, so callers must pass those already well formed.
 */
#include "protocol/record_builder.h"

#include "protocol/beacon.h"

namespace orvane::core {

namespace {

bool IsSpace(char c) {
  // A fixed ASCII set, independent of the locale, which bytes of UTF-8 characters never match.
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsContinuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

// '%' is escaped too, so that a literal "%26" stays distinct from an escaped '&'. For example,
// "a&b=5%" becomes "a%26b%3D5%25".
std::string RecordBuilder::Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '%':
        out += "%25";
        break;
      case '&':
        out += "%26";
        break;
      case '=':
        out += "%3D";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string RecordBuilder::TruncateName(std::string_view name) {
  size_t begin = 0;
  size_t end = name.size();
  while (begin < end && IsSpace(name[begin]))
    ++begin;
  while (end > begin && IsSpace(name[end - 1]))
    --end;
  name = name.substr(begin, end - begin);
  if (name.size() > MAX_NAME_LEN) {
    // A UTF-8 character that the cut would split is dropped whole: the first byte left out
    // must not continue a character (10xxxxxx). A character has at most three of them.
    size_t cut = MAX_NAME_LEN;
    // With 249 ASCII bytes followed by a two-byte character, name[250] is its second byte, so the
    // cut moves back to 249. Reading name[cut] is in range because the name is longer than the
    // limit.
    for (int i = 0; i < 3 && cut > 0 && IsContinuation(name[cut]); ++i)
      --cut;
    name = name.substr(0, cut);
  }
  return std::string(name);
}

void RecordBuilder::startPair(std::string_view key) {
  if (!data_.empty()) data_.push_back(BEACON_DATA_DELIMITER);
  data_ += key;
  data_.push_back('=');
}

RecordBuilder& RecordBuilder::Add(std::string_view key, std::string_view text) {
  startPair(key);
  data_ += Escape(text);
  return *this;
}

RecordBuilder& RecordBuilder::Add(std::string_view key, int64_t number) {
  startPair(key);
  data_ += std::to_string(number);
  return *this;
}

RecordBuilder& RecordBuilder::AddIfNotEmpty(std::string_view key, std::string_view text) {
  if (!text.empty()) Add(key, text);
  return *this;
}

RecordBuilder& RecordBuilder::AddIfPositive(std::string_view key, int64_t number) {
  if (number > 0) Add(key, number);
  return *this;
}

RecordBuilder& RecordBuilder::AddRaw(std::string_view pairs) {
  // Returning early keeps empty input from leaving a stray delimiter.
  if (pairs.empty()) return *this;
  if (!data_.empty()) data_.push_back(BEACON_DATA_DELIMITER);
  data_ += pairs;
  return *this;
}

}  // namespace orvane::core
