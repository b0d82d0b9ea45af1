/*
 * Decides from the syntax alone whether text is an IP address, with no lookup. Text with a ':'
 * goes to the IPv6 parser, which cuts off a zone, counts 16-bit groups and hands a dotted tail to
 * the IPv4 parser. Other text must be four decimal parts from 0 to 255.
 */
#include "utils/ip_address.h"

#include <cctype>
#include <cstddef>

namespace orvane::utils {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsHexDigit(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool IsIPv4(std::string_view text) {
  int parts = 0;
  size_t i = 0;
  while (true) {
    size_t digits = 0;
    int value = 0;
    // Stopping after a fourth digit keeps value at most 9999, so it cannot overflow, and lets the
    // check below reject "1234".
    while (i < text.size() && IsDigit(text[i]) && digits < 4) {
      value = value * 10 + (text[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return false;
    ++parts;
    if (i == text.size()) return parts == 4;
    if (text[i] != '.' || parts == 4) return false;
    ++i;
  }
}

bool IsZone(std::string_view zone) {
  if (zone.empty()) return false;
  for (char c : zone) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') {
      return false;
    }
  }
  return true;
}

bool IsIPv6(std::string_view text) {
  if (const size_t percent = text.find('%'); percent != std::string_view::npos) {
    if (!IsZone(text.substr(percent + 1))) return false;
    text = text.substr(0, percent);
  }
  if (text.size() < 2) return false;
  int groups = 0;  // 16-bit groups written out (an IPv4 tail counts for two)
  bool compressed = false;
  size_t i = 0;
  if (text.substr(0, 2) == "::") {
    compressed = true;
    i = 2;
  } else if (text[0] == ':') {
    return false;
  }
  while (i < text.size()) {
    size_t end = i;
    while (end < text.size() && text[end] != ':')
      ++end;
    const std::string_view group = text.substr(i, end - i);
    if (end == text.size() && group.find('.') != std::string_view::npos) {
      if (!IsIPv4(group)) return false;
      groups += 2;
      break;
    }
    if (group.empty() || group.size() > 4) return false;
    for (char c : group) {
      if (!IsHexDigit(c)) return false;
    }
    ++groups;
    if (end == text.size()) break;
    // One ':' separates groups; "::" stands for one or more zero groups, at most once.
    if (end + 1 < text.size() && text[end + 1] == ':') {
      if (compressed) return false;
      compressed = true;
      // Skipping both colons lets "1::" end the loop here, while "1:::2" leaves an empty group
      // that the next pass rejects.
      i = end + 2;
    } else if (end + 1 == text.size()) {
      return false;  // a trailing single ':'
    } else {
      i = end + 1;
    }
  }
  // With "::" at most 7 groups may be written out, since it stands for at least one.
  return compressed ? groups < 8 : groups == 8;
}

}  // namespace

bool IsIPAddress(std::string_view text) {
  if (text.find(':') != std::string_view::npos) return IsIPv6(text);
  return IsIPv4(text);
}

}  // namespace orvane::utils
