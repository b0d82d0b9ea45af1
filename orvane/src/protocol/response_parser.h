#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "configuration/response_attributes.h"
#include "logging/logger.h"

namespace orvane {

// Deepest nesting of objects and arrays a JSON answer may have; the SDK's own keys lie three
// levels deep.
inline constexpr size_t MAX_RESPONSE_JSON_DEPTH = 32;

// Turns the body of a server answer into response attributes. The server answers either in the
// compact key=value form (the body is "type=m" or begins with "type=m&") or as a JSON document.
class ResponseParser {
 public:
  explicit ResponseParser(std::shared_ptr<logging::Logger> log) : log_(std::move(log)) {}

  // Never fails: a body that cannot be read yields DefaultResponseAttributes (and an error entry
  // for an unreadable JSON body that names the key or the position and the kind of fault, never
  // the value); malformed key=value values are skipped one by one. Durations and sizes outside
  // the bounds of response_attributes.h are clamped to them, with a warning.
  ResponseAttributes ParseResponse(std::string_view body) const;

 private:
  ResponseAttributes parseKeyValuePair(std::string_view body) const;
  ResponseAttributes parseJson(std::string_view body) const;

  std::shared_ptr<logging::Logger> log_;
};

}  // namespace orvane
