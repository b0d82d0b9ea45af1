#pragma once

// windows.h first: the others build on its types.
#include <windows.h>

#include <wbemidl.h>
#include <wrl/client.h>

#include <memory>
#include <string>
#include <utility>

#include "common/expected.h"
#include "logging/logger.h"
#include "models/generic_instance.h"
#include "wmi/property_value.h"
#include "wmi/querier.h"
#include "wmi/windows/com_error.h"
#include "wmi/windows/com_types.h"
#include "wmi/windows/variant_value.h"

// The enumeration of a query's result into instances. The COM interfaces are template
// parameters, so that tests can put doubles that fail part-way in their place; the binding uses
// IEnumWbemClassObject and IWbemClassObject.
namespace vantrel::wmi::windows {

// The class name of `object`, or empty when it cannot be read.
template <class Object>
std::string GetClass(Object& object) {
  Variant value;
  if (FAILED(object.Get(L"__CLASS", 0, value.Receive(), nullptr, nullptr))) return {};
  if (value.get().vt != VT_BSTR || value.get().bstrVal == nullptr) return {};
  return Narrow({value.get().bstrVal, SysStringLen(value.get().bstrVal)});
}

// Every object of `objects` with its non-system properties. A step that fails with an error
// code (the next object, the start of an object's properties, the next property) fails the
// whole query: a partial list would look like instances that vanished, and the caller would end
// their sessions. The end of a list (WBEM_S_FALSE, WBEM_S_NO_MORE_DATA) is no error.
template <class Enumerator, class Object = IWbemClassObject>
Expected<Instances> ReadObjects(Enumerator& objects, logging::Logger& log) {
  Instances result;
  while (true) {
    Microsoft::WRL::ComPtr<Object> object;
    ULONG returned = 0;
    HRESULT hr =
        objects.Next(static_cast<LONG>(WBEM_INFINITE), 1, object.GetAddressOf(), &returned);
    if (FAILED(hr)) return HresultError("IEnumWbemClassObject::Next", hr);
    if (returned == 0 || !object) break;

    auto instance = std::make_shared<models::GenericInstance>();
    instance->Class = GetClass(*object.Get());
    hr = object->BeginEnumeration(WBEM_FLAG_NONSYSTEM_ONLY);
    if (FAILED(hr)) return HresultError("IWbemClassObject::BeginEnumeration", hr);
    while (true) {
      Bstr name;
      Variant value;
      hr = object->Next(0, name.Receive(), value.Receive(), nullptr, nullptr);
      if (FAILED(hr)) {
        object->EndEnumeration();
        return HresultError("IWbemClassObject::Next", hr);
      }
      if (hr != WBEM_S_NO_ERROR) break;  // WBEM_S_NO_MORE_DATA
      FileProperty(*instance, name.Utf8(), ReadValue(value.get()), log);
    }
    object->EndEnumeration();
    result.push_back(std::move(instance));
  }
  return result;
}

}  // namespace vantrel::wmi::windows
