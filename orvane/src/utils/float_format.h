#pragma once

#include <string>

namespace orvane::utils {

// The shortest decimal digits that read back to the same value: plain notation when the decimal
// exponent lies in [-4, 5] ("0.0001", "123456", "2.5"), exponent notation otherwise with one digit
// before the point and a signed exponent of at least two digits ("1e+06", "2.5e-05").
// Not-a-number and the infinities read "NaN", "+Inf" and "-Inf".
std::string FormatDouble(double value);
// The same for a 32-bit value: the shortest digits that read back to the same float.
std::string FormatFloat(float value);

}  // namespace orvane::utils
