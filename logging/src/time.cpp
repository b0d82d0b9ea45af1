#include "logging/time.h"

#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

#ifdef _WIN32
#include <windows.h>

#include "logging/windows_text.h"

#include "zone_abbreviation.h"
#endif

namespace logging {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

struct Zone {
  int offset_seconds = 0;
  std::string name = "UTC";
};

#ifdef _WIN32

// The Windows zone API rather than the C runtime's, which reads the TZ variable in a form of
// its own and would disagree with the zone the system reports.
Zone LocalZone(int64_t unix_seconds) {
  Zone zone;
  constexpr int64_t kFileTimeEpoch = 11644473600;  // 1601-01-01 to 1970-01-01, in seconds
  constexpr int64_t kTicksPerSecond = 10000000;
  if (unix_seconds < -kFileTimeEpoch) return zone;
  DYNAMIC_TIME_ZONE_INFORMATION dynamic{};
  if (GetDynamicTimeZoneInformation(&dynamic) == TIME_ZONE_ID_INVALID) return zone;

  const uint64_t ticks = static_cast<uint64_t>(unix_seconds + kFileTimeEpoch) * kTicksPerSecond;
  FILETIME utc_file{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{};
  if (!FileTimeToSystemTime(&utc_file, &utc)) return zone;
  // The rules of that year: a zone's daylight saving dates and biases change over the years.
  TIME_ZONE_INFORMATION rules{};
  if (!GetTimeZoneInformationForYear(utc.wYear, &dynamic, &rules)) {
    rules.Bias = dynamic.Bias;
    rules.StandardBias = dynamic.StandardBias;
    rules.StandardDate = dynamic.StandardDate;
    rules.DaylightBias = dynamic.DaylightBias;
    rules.DaylightDate = dynamic.DaylightDate;
  }
  // The administrator turned off the automatic adjustment for daylight saving.
  if (dynamic.DynamicDaylightTimeDisabled) {
    rules.DaylightDate = SYSTEMTIME{};
    rules.StandardDate = SYSTEMTIME{};
    rules.DaylightBias = rules.StandardBias;
  }
  SYSTEMTIME local{};
  FILETIME local_file{};
  if (!SystemTimeToTzSpecificLocalTime(&rules, &utc, &local) ||
      !SystemTimeToFileTime(&local, &local_file)) {
    return zone;
  }
  const auto local_ticks = static_cast<int64_t>(
      (static_cast<uint64_t>(local_file.dwHighDateTime) << 32) | local_file.dwLowDateTime);
  zone.offset_seconds =
      static_cast<int>((local_ticks - static_cast<int64_t>(ticks)) / kTicksPerSecond);

  WindowsZone windows;
  const std::string key = Narrow(dynamic.TimeZoneKeyName);
  windows.key = key;
  windows.offsetSeconds = zone.offset_seconds;
  windows.observesDaylight =
      rules.DaylightDate.wMonth != 0 && rules.DaylightBias != rules.StandardBias;
  windows.daylight =
      windows.observesDaylight && zone.offset_seconds == -(rules.Bias + rules.DaylightBias) * 60;
  zone.name = ZoneAbbreviation(windows);
  return zone;
}

#else

Zone LocalZone(int64_t unix_seconds) {
  Zone zone;
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return zone;
  zone.offset_seconds = static_cast<int>(tm.tm_gmtoff);
  zone.name = tm.tm_zone != nullptr ? tm.tm_zone : "";
  return zone;
}

#endif

// The instant as whole seconds since the epoch (rounded down) and the nanoseconds past them
// (0 to 999,999,999). Done on the counts: chrono's own floor would compare in nanoseconds, which
// does not reach a second below the earliest instant.
struct SplitSeconds {
  int64_t seconds;
  int64_t nanos;
};
SplitSeconds Split(Time::Instant instant) {
  const int64_t count = instant.time_since_epoch().count();
  SplitSeconds split{count / 1'000'000'000, count % 1'000'000'000};
  if (split.nanos < 0) {
    split.nanos += 1'000'000'000;
    split.seconds -= 1;
  }
  return split;
}

int64_t FloorSeconds(Time::Instant instant) {
  return Split(instant).seconds;
}

Zone ZoneOf(const Time& t) {
  if (t.IsUtc()) return Zone{};
  return LocalZone(FloorSeconds(t.instant()));
}

// The wall-clock reading `offset_seconds` east of UTC. Works in whole seconds, so that the
// offset can move the first and last instants of the range past its ends without overflowing.
Time::Fields CivilAt(Time::Instant instant, int offset_seconds) {
  const SplitSeconds split = Split(instant);
  const std::chrono::sys_seconds shifted{seconds(split.seconds + offset_seconds)};
  const auto day = std::chrono::floor<std::chrono::days>(shifted);
  const std::chrono::year_month_day ymd(day);
  const std::chrono::hh_mm_ss<seconds> hms(shifted - day);
  return Time::Fields{static_cast<int>(ymd.year()),
                      static_cast<int>(static_cast<unsigned>(ymd.month())),
                      static_cast<int>(static_cast<unsigned>(ymd.day())),
                      static_cast<int>(hms.hours().count()),
                      static_cast<int>(hms.minutes().count()),
                      static_cast<int>(hms.seconds().count()),
                      split.nanos};
}

// ".1234" for 123400000 ns; nothing for zero.
std::string Fraction(int64_t nanos) {
  if (nanos == 0) return {};
  std::string digits = fmt::format("{:09d}", nanos);
  digits.erase(digits.find_last_not_of('0') + 1);
  return "." + digits;
}

std::string DateTime(const Time::Fields& f, char separator) {
  return fmt::format("{:04d}-{:02d}-{:02d}{}{:02d}:{:02d}:{:02d}{}", f.year, f.month, f.day,
                     separator, f.hour, f.minute, f.second, Fraction(f.nanosecond));
}

// Writes the digits of v's last `prec` decimal places after a full stop into the end of
// `buf`, leaving out trailing zeros (and the full stop when all are zero). Returns the new
// start and v with those places removed.
size_t FormatFraction(char* buf, size_t w, uint64_t v, int prec, uint64_t* rest) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  *rest = v;
  return w;
}

size_t FormatInt(char* buf, size_t w, uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

}  // namespace

Time Time::FromUnixNanos(int64_t nanos, bool utc) {
  return Time(Instant(nanoseconds(nanos)), utc);
}

int64_t Time::UnixMillis() const {
  return UnixNanos() / 1'000'000;
}

int Time::OffsetSeconds() const {
  return ZoneOf(*this).offset_seconds;
}

std::string Time::ZoneName() const {
  return ZoneOf(*this).name;
}

Time::Fields Time::Civil() const {
  return CivilAt(instant_, OffsetSeconds());
}

std::string Time::String() const {
  const Zone zone = ZoneOf(*this);
  const int offset_minutes = std::abs(zone.offset_seconds) / 60;
  return fmt::format("{} {}{:02d}{:02d} {}", DateTime(CivilAt(instant_, zone.offset_seconds), ' '),
                     zone.offset_seconds < 0 ? '-' : '+', offset_minutes / 60, offset_minutes % 60,
                     zone.name);
}

std::string Time::Rfc3339Nano() const {
  const Zone zone = ZoneOf(*this);
  std::string out = DateTime(CivilAt(instant_, zone.offset_seconds), 'T');
  if (zone.offset_seconds == 0) return out + "Z";
  const int offset_minutes = std::abs(zone.offset_seconds) / 60;
  return out + fmt::format("{}{:02d}:{:02d}", zone.offset_seconds < 0 ? '-' : '+',
                           offset_minutes / 60, offset_minutes % 60);
}

std::string FormatDuration(nanoseconds d) {
  // Worst case "-2562047h47m16.854775808s" fits easily.
  char buf[32];
  size_t w = sizeof buf;
  const bool negative = d.count() < 0;
  // Unsigned negation keeps the most negative duration intact.
  uint64_t u = static_cast<uint64_t>(d.count());
  if (negative) u = 0 - u;

  if (u < 1'000'000'000) {
    if (u == 0) return "0s";
    int prec = 0;
    buf[--w] = 's';
    if (u < 1'000) {
      buf[--w] = 'n';
    } else if (u < 1'000'000) {
      prec = 3;
      // U+00B5 MICRO SIGN in UTF-8.
      w -= 2;
      buf[w] = '\xC2';
      buf[w + 1] = '\xB5';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    w = FormatFraction(buf, w, u, prec, &u);
    w = FormatInt(buf, w, u);
  } else {
    buf[--w] = 's';
    w = FormatFraction(buf, w, u, 9, &u);
    w = FormatInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = FormatInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = FormatInt(buf, w, u);
      }
    }
  }
  if (negative) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

}  // namespace logging
