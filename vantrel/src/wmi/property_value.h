#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "logging/logger.h"
#include "models/generic_instance.h"

namespace vantrel::wmi {

// Automation variant type codes (the VARTYPE values of the Windows ABI), so that the COM binding
// and the fixture source file values through one table.
enum VarType : uint16_t {
  kVtEmpty = 0,
  kVtNull = 1,
  kVtI2 = 2,
  kVtI4 = 3,
  kVtR4 = 4,
  kVtR8 = 5,
  kVtCy = 6,
  kVtDate = 7,
  kVtBstr = 8,
  kVtDispatch = 9,
  kVtError = 10,
  kVtBool = 11,
  kVtVariant = 12,
  kVtUnknown = 13,
  kVtDecimal = 14,
  kVtI1 = 16,
  kVtUi1 = 17,
  kVtUi2 = 18,
  kVtUi4 = 19,
  kVtI8 = 20,
  kVtUi8 = 21,
  kVtInt = 22,
  kVtUint = 23,
  kVtRecord = 36,
  kVtIntPtr = 37,
  kVtUintPtr = 38,
  kVtArray = 0x2000,
  kVtByRef = 0x4000,
};

// One property value as the binding read it: its variant type and the value read through the
// member of exactly that type (or its text, for types that are only ever logged).
struct PropertyValue {
  uint16_t type = kVtEmpty;
  std::variant<std::monostate, std::string, int64_t, uint64_t, double, bool> value;
};

// The name written in the "type" field of "Could not parse property", such as "uint16".
std::string VarTypeName(uint16_t type);
// The type of a plain (not array) name from VarTypeName; nullopt for an unknown name.
std::optional<uint16_t> VarTypeFromName(std::string_view name);

// Files the value into the instance by its type: text, 32-bit signed and 8-bit unsigned integers
// and booleans are kept; empty, null, arrays, currency, error codes, variants, decimals and
// records are skipped silently; every other type is skipped with a warning on `log`.
void FileProperty(models::GenericInstance& instance, const std::string& name,
                  const PropertyValue& value, logging::Logger& log);

}  // namespace vantrel::wmi
