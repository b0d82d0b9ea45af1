#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace logging {

// a + b and a - b, held at the limits of the 64-bit nanosecond count instead of overflowing.
inline std::chrono::nanoseconds SaturatingAdd(std::chrono::nanoseconds a,
                                              std::chrono::nanoseconds b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a.count(), b.count(), &sum)) {
    return b.count() < 0 ? std::chrono::nanoseconds::min() : std::chrono::nanoseconds::max();
  }
  return std::chrono::nanoseconds(sum);
}
inline std::chrono::nanoseconds SaturatingSubtract(std::chrono::nanoseconds a,
                                                   std::chrono::nanoseconds b) {
  int64_t difference = 0;
  if (__builtin_sub_overflow(a.count(), b.count(), &difference)) {
    return b.count() > 0 ? std::chrono::nanoseconds::min() : std::chrono::nanoseconds::max();
  }
  return std::chrono::nanoseconds(difference);
}

// A wall-clock instant with nanosecond resolution that remembers whether it is meant in UTC or
// in the machine's local zone: the text forms print the zone, so the zone travels with the time.
class Time {
 public:
  using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

  // The zero time (the Unix epoch, UTC); `IsZero` tells it apart.
  Time() = default;

  static Time Utc(Instant instant) { return Time(instant, true); }
  static Time Local(Instant instant) { return Time(instant, false); }
  static Time FromUnixNanos(int64_t nanos, bool utc = false);

  Instant instant() const { return instant_; }
  bool IsUtc() const { return utc_; }
  bool IsZero() const { return instant_.time_since_epoch().count() == 0; }

  Time ToUtc() const { return Time(instant_, true); }
  Time ToLocal() const { return Time(instant_, false); }

  int64_t UnixNanos() const { return instant_.time_since_epoch().count(); }
  int64_t UnixMillis() const;  // truncated toward zero

  // Offset from UTC in seconds and the zone's abbreviation ("UTC", "CEST") at this instant.
  int OffsetSeconds() const;
  std::string ZoneName() const;

  // Broken-down fields in this time's zone.
  struct Fields {
    int year, month, day, hour, minute, second;
    int64_t nanosecond;
  };
  Fields Civil() const;

  // "2020-05-12 08:15:30.1234 +0000 UTC": the fraction without trailing zeros, left out with its
  // full stop when zero.
  std::string String() const;
  // RFC 3339 with fractional seconds: "2020-05-12T08:15:30.1234Z", "2020-05-12T10:15:30+02:00".
  std::string Rfc3339Nano() const;

  // The earliest and latest instants the type holds: about 1677-09-21 and 2262-04-11.
  static Time Min(bool utc = true) { return Time(Instant::min(), utc); }
  static Time Max(bool utc = true) { return Time(Instant::max(), utc); }

  // Arithmetic saturates at Min and Max instead of wrapping: a duration from outside (a server
  // setting, a metric) added to a time can at worst mean "never" or "always", not a time that
  // jumped to the other end of the range.
  Time operator+(std::chrono::nanoseconds d) const {
    return Time(Instant(SaturatingAdd(instant_.time_since_epoch(), d)), utc_);
  }
  Time operator-(std::chrono::nanoseconds d) const {
    return Time(Instant(SaturatingSubtract(instant_.time_since_epoch(), d)), utc_);
  }
  std::chrono::nanoseconds operator-(const Time& other) const {
    return SaturatingSubtract(instant_.time_since_epoch(), other.instant_.time_since_epoch());
  }
  bool operator==(const Time& other) const { return instant_ == other.instant_; }
  auto operator<=>(const Time& other) const { return instant_ <=> other.instant_; }

 private:
  Time(Instant instant, bool utc) : instant_(instant), utc_(utc) {}

  Instant instant_{};
  bool utc_ = true;
};

// The compact unit form of a duration: "0s", "100ms", "2.75s", "1m30s", "1h0m0s", "1.5µs".
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace logging
