#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// Orders header names without regard to ASCII letter case, so that "Retry-After" and
// "retry-after" name the same header.
struct CaseInsensitiveLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return Lower(x) < Lower(y); });
  }

 private:
  static char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
};

// HTTP response headers: name to the values in the order received. Names compare without regard
// to case; add a value with `headers[name].push_back(value)`.
using HttpHeaders = std::map<std::string, std::vector<std::string>, CaseInsensitiveLess>;

}  // namespace orvane
