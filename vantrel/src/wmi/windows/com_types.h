#pragma once

#include <oleauto.h>
#include <windows.h>

#include <string>
#include <string_view>

#include "wmi/windows/wide_text.h"

// Owners for the automation values that COM calls hand out, so that every path frees them.
namespace vantrel::wmi::windows {

// A BSTR, freed with SysFreeString.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(std::string_view utf8) {
    const std::wstring wide = Widen(utf8);
    value_ = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  }
  ~Bstr() { SysFreeString(value_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;

  BSTR get() const { return value_; }
  // For an out-parameter: frees the current string first.
  BSTR* Receive() {
    SysFreeString(value_);
    value_ = nullptr;
    return &value_;
  }
  std::string Utf8() const {
    return value_ == nullptr ? std::string() : Narrow({value_, SysStringLen(value_)});
  }

 private:
  BSTR value_ = nullptr;
};

// A VARIANT, cleared with VariantClear.
class Variant {
 public:
  Variant() { VariantInit(&value_); }
  ~Variant() { VariantClear(&value_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;

  const VARIANT& get() const { return value_; }
  // For an out-parameter: clears the current value first.
  VARIANT* Receive() {
    VariantClear(&value_);
    return &value_;
  }

 private:
  VARIANT value_;
};

}  // namespace vantrel::wmi::windows
