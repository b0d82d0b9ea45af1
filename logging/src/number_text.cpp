/*
 * Writes a floating-point number with the fewest digits that read back as the same value. to_chars
 * supplies the scientific form, and Layout either keeps it or moves the decimal point, depending
 * on the exponent.
 */
#include "logging/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace logging {
namespace {

// Lays out the shortest scientific form that to_chars gives ("-2.5e-05", "1e+06").
std::string Layout(std::string_view scientific, int maxPlainExponent) {
  std::string out;
  size_t pos = 0;
  if (scientific[pos] == '-') {
    out.push_back('-');
    ++pos;
  }
  const size_t e = scientific.find('e', pos);
  int exponent = 0;
  // from_chars takes a minus sign but no plus sign, so a plus is skipped: "1e+06" is read from
  // "06", "2.5e-05" from "-05".
  const size_t exponentStart = e + (scientific[e + 1] == '+' ? 2 : 1);
  std::from_chars(scientific.data() + exponentStart, scientific.data() + scientific.size(),
                  exponent);
  // to_chars already writes a signed exponent of at least two digits.
  if (exponent < -4 || exponent > maxPlainExponent) return std::string(scientific);

  std::string digits;
  for (size_t i = pos; i < e; ++i) {
    if (scientific[i] != '.') digits.push_back(scientific[i]);
  }
  if (exponent < 0) {
    out += "0.";
    // "2.5e-03" has the digits "25" and exponent -3: two zeros after "0." give "0.0025".
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
    return out;
  }
  const auto integerDigits = static_cast<size_t>(exponent) + 1;
  // Exponent 2 means three integer digits: "1.5e+02" is padded to "150", while "1.2345e+02" is
  // split into "123.45".
  if (digits.size() <= integerDigits) {
    out += digits;
    out.append(integerDigits - digits.size(), '0');
  } else {
    out.append(digits, 0, integerDigits);
    out.push_back('.');
    out.append(digits, integerDigits);
  }
  return out;
}

template <class T>
std::string Shortest(T value, int maxPlainExponent) {
  // NaN and the infinities have no exponent for Layout to find, so they are answered before it.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific);
  return Layout(std::string_view(buffer, static_cast<size_t>(result.ptr - buffer)),
                maxPlainExponent);
}

}  // namespace

std::string ShortestText(double value, int maxPlainExponent) {
  return Shortest(value, maxPlainExponent);
}

std::string ShortestText(float value, int maxPlainExponent) {
  return Shortest(value, maxPlainExponent);
}

}  // namespace logging
