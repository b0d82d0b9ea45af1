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
#include "wmi/windows/com_error.h"
#include "wmi/windows/com_types.h"
#include "wmi/windows/object_reader.h"

namespace vantrel::wmi {

namespace {

using Microsoft::WRL::ComPtr;
using windows::Bstr;
using windows::HresultError;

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

  // With "return immediately", errors of the query itself can come only now, while reading.
  return windows::ReadObjects(*objects.Get(), Log);
}

}  // namespace vantrel::wmi
