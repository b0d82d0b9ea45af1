// The package's custom actions, in a DLL that the package carries and never installs:
//   CollectConfigSettings (immediate): reads the properties BEACON_URL, APPLICATION_ID, ... that
//     were given, checks them, and hands them to WriteConfigSettings as its data; a bad value
//     ends the install before anything changed, with the reason in the install log (never a
//     password or a URL's user information). The properties that MsiHiddenProperties names are
//     emptied once read.
//   WriteConfigSettings (deferred, as LocalSystem): sets those keys in config\config.json by the
//     code of vantrel.exe --set-config (the file read with the agent's checks, locked against
//     other writers, replaced in one step by a file for SYSTEM and the Administrators only);
//     properties not given leave their keys as they are.
//   QuoteServicePath (deferred, as LocalSystem): puts the service's image path in quotes where
//     the installer registered it without them, as a path with a space in it must be.
// Values travel from one action to the other as JSON, so that no character of a password needs
// escaping, and never on a command line.

// clang-format off
#include <windows.h>
#include <msi.h>
#include <msiquery.h>
// clang-format on

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/config_writer.h"
#include "platform/windows/wide_text.h"

namespace {

using vantrel::agent::Setting;
using vantrel::platform::Narrow;
using vantrel::platform::Widen;

constexpr const wchar_t* kServiceName = L"vantrel";

std::wstring Property(MSIHANDLE install, const wchar_t* name) {
  DWORD size = 0;
  wchar_t empty[1] = {0};
  if (MsiGetPropertyW(install, name, empty, &size) != ERROR_MORE_DATA) return {};
  std::wstring value(static_cast<size_t>(size) + 1, L'\0');
  size = static_cast<DWORD>(value.size());
  if (MsiGetPropertyW(install, name, value.data(), &size) != ERROR_SUCCESS) return {};
  value.resize(size);
  return value;
}

// A line in the install log; an error also ends the install (the caller returns a failure).
void Report(MSIHANDLE install, INSTALLMESSAGE kind, const std::string& text) {
  const MSIHANDLE record = MsiCreateRecord(1);
  MsiRecordSetStringW(record, 0, L"[1]");
  MsiRecordSetStringW(record, 1, Widen("Vantrel: " + text).c_str());
  MsiProcessMessage(install, kind, record);
  MsiCloseHandle(record);
}

void ReportError(MSIHANDLE install, const std::string& text) {
  Report(install, INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR), text);
}

// Whether `name` is one of the properties that MsiHiddenProperties keeps out of the log.
bool Hidden(MSIHANDLE install, std::string_view name) {
  const std::string list = Narrow(Property(install, L"MsiHiddenProperties"));
  for (size_t begin = 0; begin <= list.size();) {
    const size_t end = std::min(list.find(';', begin), list.size());
    if (std::string_view(list).substr(begin, end - begin) == name) return true;
    begin = end + 1;
  }
  return false;
}

}  // namespace

extern "C" __declspec(dllexport) UINT __stdcall CollectConfigSettings(MSIHANDLE install) {
  std::vector<Setting> settings;
  // MSI has no empty property: an empty one was not given.
  for (std::string_view name : vantrel::agent::SettingNames()) {
    const std::wstring property = Widen(std::string(name));
    const std::wstring value = Property(install, property.c_str());
    if (value.empty()) continue;
    settings.push_back({std::string(name), Narrow(value)});
    // A hidden value (the password, an address that may carry one) has reached the settings;
    // the session need not hold it any longer, whatever comes next. An installer that does not
    // keep hidden properties out of its final listing, as Wine's, would write it there.
    if (Hidden(install, name)) MsiSetPropertyW(install, property.c_str(), L"");
  }
  if (settings.empty()) return ERROR_SUCCESS;
  if (const vantrel::Status checked = vantrel::agent::CheckSettings(settings); !checked) {
    ReportError(install, checked.error().message);
    return ERROR_INSTALL_FAILURE;
  }
  nlohmann::json data;
  data["config"] = Narrow(Property(install, L"CONFIGDIR"));
  for (const Setting& setting : settings)
    data["settings"].push_back({setting.name, setting.value});
  // A deferred action reads the property named after it as its data, which the log never shows.
  MsiSetPropertyW(install, L"WriteConfigSettings", Widen(data.dump()).c_str());
  Report(install, INSTALLMESSAGE_INFO,
         "config.json gets " + vantrel::agent::SetKeys(settings) + " from the properties");
  return ERROR_SUCCESS;
}

extern "C" __declspec(dllexport) UINT __stdcall WriteConfigSettings(MSIHANDLE install) {
  const nlohmann::json data =
      nlohmann::json::parse(Narrow(Property(install, L"CustomActionData")), nullptr, false);
  if (!data.is_object() || !data.contains("config") || !data.contains("settings")) {
    ReportError(install, "the configuration's settings did not reach the installer's script");
    return ERROR_INSTALL_FAILURE;
  }
  std::vector<Setting> settings;
  for (const auto& pair : data["settings"])
    settings.push_back({pair.at(0).get<std::string>(), pair.at(1).get<std::string>()});
  const std::filesystem::path path =
      std::filesystem::path(Widen(data["config"].get<std::string>())) / "config.json";
  if (const vantrel::Status written = vantrel::agent::WriteSettings(path, settings); !written) {
    ReportError(install, written.error().message);
    return ERROR_INSTALL_FAILURE;
  }
  Report(install, INSTALLMESSAGE_INFO,
         "set " + vantrel::agent::SetKeys(settings) + " in " + path.string());
  return ERROR_SUCCESS;
}

extern "C" __declspec(dllexport) UINT __stdcall QuoteServicePath(MSIHANDLE install) {
  const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) {
    ReportError(install, "OpenSCManagerW failed with code " + std::to_string(GetLastError()));
    return ERROR_INSTALL_FAILURE;
  }
  const SC_HANDLE service =
      OpenServiceW(manager, kServiceName, SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG);
  UINT result = ERROR_SUCCESS;
  if (service == nullptr) {
    ReportError(install, "OpenServiceW failed with code " + std::to_string(GetLastError()));
    result = ERROR_INSTALL_FAILURE;
  } else {
    DWORD needed = 0;
    QueryServiceConfigW(service, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (needed == 0 || !QueryServiceConfigW(service, config, needed, &needed)) {
      ReportError(install,
                  "QueryServiceConfigW failed with code " + std::to_string(GetLastError()));
      result = ERROR_INSTALL_FAILURE;
    } else if (config->lpBinaryPathName != nullptr && config->lpBinaryPathName[0] != L'"') {
      const std::wstring quoted = L"\"" + std::wstring(config->lpBinaryPathName) + L"\"";
      if (!ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                quoted.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr)) {
        ReportError(install,
                    "ChangeServiceConfigW failed with code " + std::to_string(GetLastError()));
        result = ERROR_INSTALL_FAILURE;
      } else {
        Report(install, INSTALLMESSAGE_INFO, "the service's image path is now in quotes");
      }
    }
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return result;
}
