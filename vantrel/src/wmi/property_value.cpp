/*
 * Translates variant type codes to names and back, and files property values into the instance's
 * map for their type. Both name lookups scan one table, so an entry serves both directions. A
 * value that FileProperty neither files nor skips silently falls out of its switch to the shared
 * warning.
 */
#include "wmi/property_value.h"

#include <array>
#include <utility>

#include <fmt/format.h>

namespace vantrel::wmi {

namespace {

// The size must match the list: with too few entries the rest become code 0 with an empty name,
// which VarTypeFromName would then find.
constexpr std::array<std::pair<uint16_t, std::string_view>, 26> kTypeNames{{
    {kVtEmpty, "empty"},     {kVtNull, "null"},       {kVtI2, "int16"},
    {kVtI4, "int32"},        {kVtR4, "float32"},      {kVtR8, "float64"},
    {kVtCy, "currency"},     {kVtDate, "date"},       {kVtBstr, "string"},
    {kVtDispatch, "object"}, {kVtError, "error"},     {kVtBool, "bool"},
    {kVtVariant, "variant"}, {kVtUnknown, "unknown"}, {kVtDecimal, "decimal"},
    {kVtI1, "int8"},         {kVtUi1, "uint8"},       {kVtUi2, "uint16"},
    {kVtUi4, "uint32"},      {kVtI8, "int64"},        {kVtUi8, "uint64"},
    {kVtInt, "int"},         {kVtUint, "uint"},       {kVtRecord, "record"},
    {kVtIntPtr, "intptr"},   {kVtUintPtr, "uintptr"},
}};

// A value that was not read is logged as an empty string; the other alternatives convert to the
// log value directly.
logging::Value ValueText(const PropertyValue& value) {
  return std::visit(
      [](const auto& v) -> logging::Value {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return std::string();
        } else {
          return v;
        }
      },
      value.value);
}

template <class T>
const T* As(const PropertyValue& value) {
  return std::get_if<T>(&value.value);
}

}  // namespace

// Flags become prefixes and the remaining bits are looked up: 0x6008 gives "byref array of
// string", and the unlisted code 15 gives "vartype 15".
std::string VarTypeName(uint16_t type) {
  std::string prefix;
  if (type & kVtByRef) prefix += "byref ";
  if (type & kVtArray) prefix += "array of ";
  const uint16_t base = type & ~(kVtArray | kVtByRef);
  for (const auto& [code, name] : kTypeNames) {
    if (code == base) return prefix + std::string(name);
  }
  return prefix + fmt::format("vartype {}", base);
}

std::optional<uint16_t> VarTypeFromName(std::string_view name) {
  for (const auto& [code, text] : kTypeNames) {
    if (text == name) return code;
  }
  return std::nullopt;
}

void FileProperty(models::GenericInstance& instance, const std::string& name,
                  const PropertyValue& value, logging::Logger& log) {
  // Must precede the switch: with a flag bit set no case would match, and the array would be
  // logged as a warning.
  if (value.type & (kVtArray | kVtByRef)) return;
  switch (value.type) {
    case kVtBstr:
      // The type code and the held alternative can disagree; a string type without text goes to
      // the warning.
      if (const auto* text = As<std::string>(value)) {
        instance.StringProperties[name] = *text;
        return;
      }
      break;
    case kVtI4:
      if (const auto* n = As<int64_t>(value)) {
        instance.Int32Properties[name] = static_cast<int32_t>(*n);
        return;
      }
      break;
    case kVtUi1:
      if (const auto* n = As<uint64_t>(value)) {
        // Keeps the low eight bits as an unsigned number, so 255 is stored as 255, not -1.
        instance.Int32Properties[name] = static_cast<int32_t>(static_cast<uint8_t>(*n));
        return;
      }
      break;
    case kVtBool:
      if (const auto* b = As<bool>(value)) {
        instance.BoolProperties[name] = *b;
        return;
      }
      break;
    case kVtEmpty:
    case kVtNull:
    case kVtCy:
    case kVtError:
    case kVtVariant:
    case kVtDecimal:
    case kVtRecord:
      return;
    default:
      break;
  }
  log.Warn("Could not parse property",
           {{"property", name}, {"value", ValueText(value)}, {"type", VarTypeName(value.type)}});
}

}  // namespace vantrel::wmi
