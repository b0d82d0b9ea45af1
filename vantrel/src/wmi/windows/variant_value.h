#pragma once

// windows.h first: the others build on its types.
#include <windows.h>

#include <oleauto.h>

#include "wmi/property_value.h"

namespace vantrel::wmi::windows {

// The value read through the member of exactly its type: a 64-bit value read through the
// 32-bit member would come out wrong. Arrays and references come back without a value.
PropertyValue ReadValue(const VARIANT& v);

}  // namespace vantrel::wmi::windows
