#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace orvane {

// The tagged value of Action::ReportValue. Its kind decides the record type: text and `Other`
// values are written as text, integers as integer values, floating-point values as double
// values. Values of any other type are reported through `Value::Other` with their text form.
class Value {
 public:
  enum class Kind {
    Text,
    Int,  // signed integer of the platform word size (see `Value::Word`)
    Int32,
    Int64,
    Uint32,
    Uint64,
    Float32,
    Float64,
    Other,  // anything else, by its text form (booleans as true/false)
  };

  Value(std::string text) : kind_(Kind::Text), data_(std::move(text)) {}           // NOLINT
  Value(std::string_view text) : kind_(Kind::Text), data_(std::string(text)) {}    // NOLINT
  Value(const char* text) : kind_(Kind::Text), data_(std::string(text)) {}         // NOLINT
  Value(bool b) : kind_(Kind::Other), data_(std::string(b ? "true" : "false")) {}  // NOLINT
  Value(float f) : kind_(Kind::Float32), data_(static_cast<double>(f)) {}          // NOLINT
  Value(double d) : kind_(Kind::Float64), data_(d) {}                              // NOLINT

  // 32- and 64-bit integers keep their width and signedness; narrower integer types have no
  // kind of their own and are reported as text, like any other value.
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) Value(T n)
      : kind_(KindOf<T>()), data_(Store(n)) {}  // NOLINT(google-explicit-constructor)

  // A signed integer of the platform word size.
  static Value Word(std::ptrdiff_t n) {
    Value v(static_cast<int64_t>(n));
    v.kind_ = Kind::Int;
    return v;
  }
  // A value of some other type, by its text form. Reported as text.
  static Value Other(std::string text) {
    Value v(std::move(text));
    v.kind_ = Kind::Other;
    return v;
  }

  Kind kind() const { return kind_; }
  bool IsInteger() const {
    return kind_ == Kind::Int || kind_ == Kind::Int32 || kind_ == Kind::Int64 ||
           kind_ == Kind::Uint32 || kind_ == Kind::Uint64;
  }
  bool IsFloatingPoint() const { return kind_ == Kind::Float32 || kind_ == Kind::Float64; }

  // The value as it is written into records: text unchanged, integers in decimal,
  // floating-point numbers in their shortest form ("2.5", "1e+06", "2.5e-05").
  std::string String() const;

  // The stored payload: the text of Text and Other values, the number of the others.
  const std::string& text() const { return std::get<std::string>(data_); }
  int64_t signedValue() const { return std::get<int64_t>(data_); }
  uint64_t unsignedValue() const { return std::get<uint64_t>(data_); }
  double floatingValue() const { return std::get<double>(data_); }

 private:
  template <class T>
  static constexpr Kind KindOf() {
    if constexpr (sizeof(T) == 4) {
      return std::is_signed_v<T> ? Kind::Int32 : Kind::Uint32;
    } else if constexpr (sizeof(T) == 8) {
      return std::is_signed_v<T> ? Kind::Int64 : Kind::Uint64;
    } else {
      return Kind::Other;
    }
  }
  template <class T>
  static std::variant<std::string, int64_t, uint64_t, double> Store(T n) {
    if constexpr (sizeof(T) != 4 && sizeof(T) != 8) {
      return std::to_string(n);
    } else if constexpr (std::is_signed_v<T>) {
      return static_cast<int64_t>(n);
    } else {
      return static_cast<uint64_t>(n);
    }
  }

  Kind kind_;
  std::variant<std::string, int64_t, uint64_t, double> data_;
};

}  // namespace orvane
