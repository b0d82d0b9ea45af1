#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "logging/time.h"

namespace vantrel::models {

using InstanceClass = std::string;
using EventType = std::string;

inline constexpr std::string_view kInstanceCreationEvent = "__InstanceCreationEvent";
inline constexpr std::string_view kInstanceDeletionEvent = "__InstanceDeletionEvent";
inline constexpr std::string_view kInstanceModificationEvent = "__InstanceModificationEvent";

// One WMI object, whatever its class: its class name and its property values sorted into one
// map per value type. Every producer fills all five maps (empty where it has nothing), and an
// instance is not changed once it is handed on, so holders share it through
// GenericInstancePtr.
struct GenericInstance {
  InstanceClass Class;
  std::map<std::string, std::string> StringProperties;
  std::map<std::string, int32_t> Int32Properties;
  std::map<std::string, logging::Time> TimeProperties;
  std::map<std::string, std::vector<std::string>> StringArrayProperties;
  std::map<std::string, bool> BoolProperties;

  // The canonical text: all values (never the keys) as text, sorted by bytes, concatenated.
  std::string Serialize() const;
  // MD5 of Serialize() as 32 lower-case hex digits.
  std::string Hash() const;
  // One-line dump for log fields: field names in declaration order, maps as sorted key:value.
  std::string Dump() const;
  // The JSON form: the six fields in declaration order, map members sorted by key.
  std::string ToJson() const;
};

using GenericInstancePtr = std::shared_ptr<const GenericInstance>;

struct GenericEvent {
  GenericInstancePtr TargetInstance;
  EventType Type;
  logging::Time TimeCreated;  // local clock
};

}  // namespace vantrel::models
