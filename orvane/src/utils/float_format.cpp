#include "utils/float_format.h"

#include "logging/number_text.h"

namespace orvane::utils {

// Beacon values switch to exponent notation from a million on.
constexpr int kMaxPlainExponent = 5;

std::string FormatDouble(double value) {
  return logging::ShortestText(value, kMaxPlainExponent);
}

std::string FormatFloat(float value) {
  return logging::ShortestText(value, kMaxPlainExponent);
}

}  // namespace orvane::utils
