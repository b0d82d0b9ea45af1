/*
 * Turns a VARIANT into the PropertyValue that FileProperty sorts by type. The type code selects
 * the union member to read, and numbers are widened to 64-bit signed, 64-bit unsigned or double,
 * so sign and value survive.
 */
#include "wmi/windows/variant_value.h"

#include <cstdint>
#include <string>

#include "wmi/windows/wide_text.h"

namespace vantrel::wmi::windows {

PropertyValue ReadValue(const VARIANT& v) {
  // The type is recorded before any read, so a variant that yields no value can still be named in
  // a log.
  PropertyValue out{v.vt, std::monostate{}};
  if (v.vt & (VT_ARRAY | VT_BYREF)) return out;
  switch (v.vt) {
    case VT_BSTR:
      // A null BSTR is a valid empty string, so it is filed as text instead of causing a warning.
      out.value = v.bstrVal == nullptr ? std::string()
                                       : windows::Narrow({v.bstrVal, SysStringLen(v.bstrVal)});
      break;
    case VT_I4:
      out.value = static_cast<int64_t>(v.lVal);
      break;
    case VT_UI1:
      out.value = static_cast<uint64_t>(v.bVal);
      break;
    case VT_BOOL:
      // VARIANT_TRUE is -1, so the test is against VARIANT_FALSE.
      out.value = v.boolVal != VARIANT_FALSE;
      break;
    case VT_I1:
      out.value = static_cast<int64_t>(v.cVal);
      break;
    case VT_I2:
      out.value = static_cast<int64_t>(v.iVal);
      break;
    case VT_UI2:
      out.value = static_cast<uint64_t>(v.uiVal);
      break;
    case VT_UI4:
      out.value = static_cast<uint64_t>(v.ulVal);
      break;
    case VT_I8:
      out.value = static_cast<int64_t>(v.llVal);
      break;
    case VT_UI8:
      out.value = static_cast<uint64_t>(v.ullVal);
      break;
    case VT_INT:
      out.value = static_cast<int64_t>(v.intVal);
      break;
    case VT_UINT:
      out.value = static_cast<uint64_t>(v.uintVal);
      break;
    case VT_INT_PTR:
      out.value = static_cast<int64_t>(v.llVal);
      break;
    case VT_UINT_PTR:
      out.value = static_cast<uint64_t>(v.ullVal);
      break;
    case VT_R4:
      out.value = static_cast<double>(v.fltVal);
      break;
    case VT_R8:
      out.value = v.dblVal;
      break;
    case VT_DATE:
      // DATE is itself a double, so no calendar conversion happens here.
      out.value = v.date;
      break;
    default:
      break;
  }
  return out;
}

}  // namespace vantrel::wmi::windows
