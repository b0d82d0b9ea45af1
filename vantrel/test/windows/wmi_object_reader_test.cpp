// The COM binding's enumeration of a query result, over doubles of the WMI enumerator and
// objects that fail part-way: a failure is a failed poll, never a shorter list.
// windows.h first: the others build on its types.
#include <windows.h>

#include <oleauto.h>
#include <wbemidl.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logging/memory_logger.h"
#include "wmi/windows/object_reader.h"
#include "wmi/wmi_error.h"

namespace vantrel::wmi::windows {
namespace {

constexpr HRESULT kFailed = static_cast<HRESULT>(0x80041001);  // WBEM_E_FAILED

// An object with string properties, whose property enumeration can fail.
class FakeObject {
 public:
  FakeObject(std::wstring cls, std::vector<std::pair<std::wstring, std::wstring>> properties)
      : class_(std::move(cls)), properties_(std::move(properties)) {}

  ULONG AddRef() { return ++refs_; }
  ULONG Release() {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT Get(LPCWSTR, LONG, VARIANT* value, CIMTYPE*, LONG*) {
    value->vt = VT_BSTR;
    value->bstrVal = SysAllocString(class_.c_str());
    return S_OK;
  }
  HRESULT BeginEnumeration(LONG) {
    next_ = 0;
    return beginResult;
  }
  HRESULT Next(LONG, BSTR* name, VARIANT* value, CIMTYPE*, LONG*) {
    if (failAtProperty >= 0 && next_ == static_cast<size_t>(failAtProperty)) return kFailed;
    if (next_ == properties_.size()) return WBEM_S_NO_MORE_DATA;
    const auto& [n, v] = properties_[next_++];
    *name = SysAllocString(n.c_str());
    value->vt = VT_BSTR;
    value->bstrVal = SysAllocString(v.c_str());
    return WBEM_S_NO_ERROR;
  }
  HRESULT EndEnumeration() {
    ++ended;
    return S_OK;
  }

  HRESULT beginResult = S_OK;
  int failAtProperty = -1;
  int ended = 0;

 private:
  ~FakeObject() = default;
  ULONG refs_ = 1;
  std::wstring class_;
  std::vector<std::pair<std::wstring, std::wstring>> properties_;
  size_t next_ = 0;
};

// Hands out its objects one at a time, then ends the list or fails.
class FakeEnumerator {
 public:
  ~FakeEnumerator() {
    for (FakeObject* o : objects_)
      o->Release();
  }
  FakeObject* Add(std::wstring cls, std::vector<std::pair<std::wstring, std::wstring>> props) {
    objects_.push_back(new FakeObject(std::move(cls), std::move(props)));
    return objects_.back();
  }
  HRESULT Next(LONG, ULONG, FakeObject** out, ULONG* returned) {
    if (next_ == objects_.size()) {
      *returned = 0;
      return endResult;
    }
    *out = objects_[next_++];
    (*out)->AddRef();
    *returned = 1;
    return WBEM_S_NO_ERROR;
  }

  HRESULT endResult = WBEM_S_FALSE;

 private:
  std::vector<FakeObject*> objects_;
  size_t next_ = 0;
};

TEST(WmiObjectReaderTest, ReadsEveryObjectUntilTheListEnds) {
  logging::MemoryLogger log;
  FakeEnumerator objects;
  objects.Add(L"Citrix_Euem_ClientStartup", {{L"ApplicationName", L"Notepad"}});
  objects.Add(L"Citrix_Euem_ClientStartup", {{L"ApplicationName", L"Excel"}});

  auto result = ReadObjects<FakeEnumerator, FakeObject>(objects, log);

  ASSERT_TRUE(result.ok()) << result.error().message;
  ASSERT_EQ(result->size(), 2u);
  EXPECT_EQ((*result)[0]->Class, "Citrix_Euem_ClientStartup");
  EXPECT_EQ((*result)[1]->StringProperties.at("ApplicationName"), "Excel");
}

// A transient WMI failure while the result is read must not look like instances that vanished:
// the watcher would take them as deletions and end their Citrix sessions.
TEST(WmiObjectReaderTest, AFailurePartWayFailsTheWholeQuery) {
  struct Case {
    const char* name;
    HRESULT listEnd;
    HRESULT begin;
    int failAtProperty;
    std::string error;
  };
  const Case cases[] = {
      {"next object", kFailed, S_OK, -1,
       "IEnumWbemClassObject::Next failed with 0x80041001: Generic failure"},
      {"start of the properties", WBEM_S_FALSE, kFailed, -1,
       "IWbemClassObject::BeginEnumeration failed with 0x80041001: Generic failure"},
      {"next property", WBEM_S_FALSE, S_OK, 1,
       "IWbemClassObject::Next failed with 0x80041001: Generic failure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logging::MemoryLogger log;
    FakeEnumerator objects;
    objects.Add(L"Citrix_Euem_ClientConnect", {{L"UserName", L"alice"}});
    FakeObject* second = objects.Add(L"Citrix_Euem_ClientConnect",
                                     {{L"UserName", L"bob"}, {L"ClientMachineIP", L"10.1.2.3"}});
    second->beginResult = c.begin;
    second->failAtProperty = c.failAtProperty;
    objects.endResult = c.listEnd;

    auto result = ReadObjects<FakeEnumerator, FakeObject>(objects, log);

    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, c.error);
    EXPECT_EQ(result.error().code, kWbemFailed);
    // A property enumeration that was started is ended, on the error path too.
    EXPECT_EQ(second->ended, c.begin == S_OK ? 1 : 0);
  }
}

}  // namespace
}  // namespace vantrel::wmi::windows
