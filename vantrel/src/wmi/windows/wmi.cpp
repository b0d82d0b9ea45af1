// WMI over COM: IWbemLocator::ConnectServer, IWbemServices::ExecQuery and the enumeration of
// each object's non-system properties. Every COM pointer, BSTR and VARIANT has an owner, so
// that each return path releases what it obtained.
#include "wmi/wmi.h"

#define _WIN32_DCOM
#include <objbase.h>
#include <wbemidl.h>
#include <windows.h>
#include <wrl/client.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "platform/platform.h"
#include "wmi/property_value.h"
#include "wmi/windows/com_types.h"
#include "wmi/windows/wide_text.h"
#include "wmi/wmi_error.h"

namespace vantrel::wmi {

namespace {

using Microsoft::WRL::ComPtr;
using windows::Bstr;
using windows::Variant;

// WMI's own codes have no text in the system's message table.
Error HresultError(std::string_view call, HRESULT hr) {
  const auto code = static_cast<uint32_t>(hr);
  std::string text(WbemStatusText(code));
  if (text.empty()) text = windows::SystemMessage(code);
  if (text.empty()) text = "Unknown error";
  return ComError(call, code, text);
}

// The value read through the member of exactly its type: a 64-bit value read through the
// 32-bit member would come out wrong.
PropertyValue ReadValue(const VARIANT& v) {
  PropertyValue out{v.vt, std::monostate{}};
  if (v.vt & (VT_ARRAY | VT_BYREF)) return out;
  switch (v.vt) {
    case VT_BSTR:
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
      out.value = v.date;
      break;
    default:
      break;
  }
  return out;
}

std::string GetClass(IWbemClassObject* object) {
  Variant value;
  if (FAILED(object->Get(L"__CLASS", 0, value.Receive(), nullptr, nullptr))) return {};
  if (value.get().vt != VT_BSTR || value.get().bstrVal == nullptr) return {};
  return windows::Narrow({value.get().bstrVal, SysStringLen(value.get().bstrVal)});
}

}  // namespace

Expected<Instances> WMI::Query(const std::string& ns, const std::string& query) {
  Log.Trace("Calling CoInitialize", {{"thread", platform::ThreadId()}});
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (hr != S_OK) {
    // S_FALSE (already initialised on this thread) counts as a failure, but it still took a
    // reference on COM that must be given back.
    if (SUCCEEDED(hr)) CoUninitialize();
    return HresultError("CoInitializeEx", hr);
  }
  auto result = QueryOpenedSession(ns, query);
  CoUninitialize();
  return result;
}

Expected<Instances> WMI::QueryOpenedSession(const std::string& ns, const std::string& query) {
  Log.Trace("Creating WbemScripting.SWbemLocator", {{"namespace", ns}});
  ComPtr<IUnknown> unknown;
  HRESULT hr = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(unknown.GetAddressOf()));
  if (FAILED(hr)) return HresultError("CoCreateInstance", hr);

  Log.Trace("QueryInterface IID_IDispatch", {{"namespace", ns}});
  ComPtr<IWbemLocator> locator;
  hr = unknown.As(&locator);
  if (FAILED(hr)) return HresultError("QueryInterface", hr);

  Log.Trace("Connecting to namespace", {{"namespace", ns}});
  // Object paths take backslashes; "root/cimv2" is the form the agent's callers use.
  std::string path = ns;
  std::replace(path.begin(), path.end(), '/', '\\');
  const Bstr resource(path);
  ComPtr<IWbemServices> services;
  hr = locator->ConnectServer(resource.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                              services.GetAddressOf());
  if (FAILED(hr)) return HresultError("ConnectServer", hr);
  // The process does not call CoInitializeSecurity, so the proxy gets its own authentication
  // and impersonation level. In-process services (as under Wine) have no proxy to set.
  CoSetProxyBlanket(services.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                    RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);

  Log.Debug("Running query", {{"namespace", ns}, {"query", query}});
  const Bstr language("WQL");
  const Bstr text(query);
  ComPtr<IEnumWbemClassObject> objects;
  hr = services->ExecQuery(language.get(), text.get(),
                           WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_FORWARD_ONLY, nullptr,
                           objects.GetAddressOf());
  if (FAILED(hr)) return HresultError("ExecQuery", hr);

  Instances result;
  while (true) {
    ComPtr<IWbemClassObject> object;
    ULONG returned = 0;
    // Errors that WMI reports only now end the list; what was read so far is the result.
    hr = objects->Next(static_cast<LONG>(-1) /* WBEM_INFINITE */, 1, object.GetAddressOf(),
                       &returned);
    if (hr != WBEM_S_NO_ERROR || returned == 0) break;

    auto instance = std::make_shared<models::GenericInstance>();
    instance->Class = GetClass(object.Get());
    if (FAILED(object->BeginEnumeration(WBEM_FLAG_NONSYSTEM_ONLY))) break;
    while (true) {
      Bstr name;
      Variant value;
      hr = object->Next(0, name.Receive(), value.Receive(), nullptr, nullptr);
      if (hr != WBEM_S_NO_ERROR) break;  // WBEM_S_NO_MORE_DATA, or a failure: keep what we have
      FileProperty(*instance, name.Utf8(), ReadValue(value.get()), Log);
    }
    object->EndEnumeration();
    result.push_back(std::move(instance));
  }
  return result;
}

}  // namespace vantrel::wmi
