#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::core {

// Writes '&'-joined key=value pairs in the value forms of the beacon protocol.
class RecordBuilder {
 public:
  // Text with '%', '&' and '=' escaped, so a value can never add pairs.
  RecordBuilder& Add(std::string_view key, std::string_view text);
  RecordBuilder& Add(std::string_view key, const char* text) {
    return Add(key, std::string_view(text));
  }
  RecordBuilder& Add(std::string_view key, const std::string& text) {
    return Add(key, std::string_view(text));
  }
  RecordBuilder& Add(std::string_view key, int64_t number);
  RecordBuilder& Add(std::string_view key, int32_t number) {
    return Add(key, static_cast<int64_t>(number));
  }
  // Written only when the text is not empty.
  RecordBuilder& AddIfNotEmpty(std::string_view key, std::string_view text);
  // Written only when the number is greater than 0.
  RecordBuilder& AddIfPositive(std::string_view key, int64_t number);
  // Appends already-formed pairs (nothing escaped).
  RecordBuilder& AddRaw(std::string_view pairs);

  const std::string& str() const { return data_; }
  std::string Take() { return std::move(data_); }

  // The escaped form of a text value.
  static std::string Escape(std::string_view text);
  // Leading and trailing white space stripped, then cut to at most MAX_NAME_LEN bytes at a
  // UTF-8 character boundary.
  static std::string TruncateName(std::string_view name);

 private:
  void startPair(std::string_view key);

  std::string data_;
};

}  // namespace orvane::core
