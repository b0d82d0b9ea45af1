/*
 * Turns a Value into text, choosing the accessor and formatter by its kind.
 */
#include "orvane/value.h"

#include "utils/float_format.h"

namespace orvane {

std::string Value::String() const {
  switch (kind_) {
    case Kind::Text:
    case Kind::Other:
      return text();
    case Kind::Int:
    case Kind::Int32:
    case Kind::Int64:
      return std::to_string(signedValue());
    case Kind::Uint32:
    case Kind::Uint64:
      return std::to_string(unsignedValue());
    case Kind::Float32:
      // Narrowed to float first: 0.1f widened to double is 0.10000000149011612, digits the
      // single-precision value never carried.
      return utils::FormatFloat(static_cast<float>(floatingValue()));
    case Kind::Float64:
      return utils::FormatDouble(floatingValue());
  }
  return {};
}

}  // namespace orvane
