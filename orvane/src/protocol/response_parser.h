#pragma once

#include <memory>
#include <string_view>

#include "logging/logger.h"
#include "protocol/response_attributes.h"

namespace orvane {

// Turns the body of a server answer into response attributes. The server answers either in the
// compact key=value form (the body is "type=m" or begins with "type=m&") or as a JSON document.
class ResponseParser {
 public:
  explicit ResponseParser(std::shared_ptr<logging::Logger> log) : log_(std::move(log)) {}

  // Never fails: a body that cannot be read yields DefaultResponseAttributes (and an error entry
  // for an unreadable JSON body); malformed key=value values are skipped one by one.
  ResponseAttributes ParseResponse(std::string_view body) const;

 private:
  ResponseAttributes parseKeyValuePair(std::string_view body) const;
  ResponseAttributes parseJson(std::string_view body) const;

  std::shared_ptr<logging::Logger> log_;
};

}  // namespace orvane
