#pragma once

#include <string>

namespace logging {

// The shortest decimal text that reads back as `value`. Plain notation while the decimal exponent
// lies in [-4, maxPlainExponent] ("0.0001", "123456", "2.5"); exponent notation otherwise, one
// digit before the point and a signed exponent of at least two digits ("1e+06", "2.5e-05").
// Not-a-number and the infinities read "NaN", "+Inf" and "-Inf".
std::string ShortestText(double value, int maxPlainExponent);
// The same for a 32-bit value: the shortest digits that read back as the same float.
std::string ShortestText(float value, int maxPlainExponent);

}  // namespace logging
