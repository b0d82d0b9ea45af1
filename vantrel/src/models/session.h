#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::models {

// A Citrix session as Citrix_Sessions reports it, or as far as its registry key tells
// (SessionID, ClientName, ClientIP, PublishedName, Username, CtxSessionKey).
struct Session {
  std::vector<std::string> AppNames;
  int32_t AppState = 0;
  std::string ClientIP;
  std::string ClientName;
  int32_t EncryptionLevel = 0;
  bool IsBrokered = false;
  bool IsPublishedApp = false;
  std::string LastError;
  std::string ProductID;
  std::string PublishedName;
  int32_t SessionID = 0;
  std::string SessionKey;
  int32_t State = 0;
  std::string StationName;
  bool Supported = false;
  std::string Username;
  std::string CtxSessionKey;

  // One line for log fields: the fields in this order as Name:value.
  std::string Dump() const;
};

}  // namespace vantrel::models
