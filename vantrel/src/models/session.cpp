/*
 * Writes a session record as one line, with the type of each member choosing the RecordDump
 * overload that formats it.
 */
#include "models/session.h"

#include "models/record_dump.h"

namespace vantrel::models {

// AppNames {"a", "b"} with AppState 0 starts the line as "{AppNames:[a b] AppState:0"; flags such
// as IsBrokered show as true or false.
std::string Session::Dump() const {
  return RecordDump()
      .Add("AppNames", AppNames)
      .Add("AppState", AppState)
      .Add("ClientIP", ClientIP)
      .Add("ClientName", ClientName)
      .Add("EncryptionLevel", EncryptionLevel)
      .Add("IsBrokered", IsBrokered)
      .Add("IsPublishedApp", IsPublishedApp)
      .Add("LastError", LastError)
      .Add("ProductID", ProductID)
      .Add("PublishedName", PublishedName)
      .Add("SessionID", SessionID)
      .Add("SessionKey", SessionKey)
      .Add("State", State)
      .Add("StationName", StationName)
      .Add("Supported", Supported)
      .Add("Username", Username)
      .Add("CtxSessionKey", CtxSessionKey)
      .str();
}

}  // namespace vantrel::models
