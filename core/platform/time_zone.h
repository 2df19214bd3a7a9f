#pragma once
// Time zones from the system's tz database: wall clock <-> instant for the device's zone and for
// zones named by IANA names (calendar files name them in TZID). The rules are those the C
// library's localtime_r reads (TZif files of version 2 or later, whose POSIX footer rules every
// instant past the file's table), so the calendar and the rest of the core agree on offsets.
//
// One rule settles wall-clock times that a shift makes skipped or repeated, everywhere: a skipped
// time takes the offset in force before the shift (02:30 in a 02:00-03:00 gap is 03:30), a
// repeated time is its first occurrence.
#include "core/util/result.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vd::platform {

class TimeZone {
 public:
  // A zone from the bytes of a TZif file of version 2 or later; "invalid" for anything else.
  static Result<std::shared_ptr<const TimeZone>> fromTzif(std::string_view bytes, std::string name);
  // A zone from a POSIX TZ rule alone, such as "CET-1CEST,M3.5.0,M10.5.0/3" or "JST-9".
  static Result<std::shared_ptr<const TimeZone>> fromPosix(std::string_view rule, std::string name);
  static std::shared_ptr<const TimeZone> utc();

  const std::string& name() const { return name_; }

  // Seconds east of UTC in force at the instant (seconds since the epoch).
  int offsetAt(std::int64_t utcSeconds) const;
  // The instant a wall-clock time names; the wall-clock time is given as seconds since the
  // epoch read as if it were UTC.
  std::int64_t utcFromLocal(std::int64_t localSeconds) const;
  std::int64_t localFromUtc(std::int64_t utcSeconds) const { return utcSeconds + offsetAt(utcSeconds); }

  // The same in milliseconds (the fraction of a second is carried over unchanged).
  std::int64_t utcMsFromLocalMs(std::int64_t localMs) const;
  std::int64_t localMsFromUtcMs(std::int64_t utcMs) const;

  struct PosixRule;  // a footer's rule (time_zone.cpp)
  ~TimeZone();

 private:
  TimeZone(std::string name, std::vector<std::int64_t> times, std::vector<int> offsets, int initialOffset,
           std::shared_ptr<const PosixRule> footer);

  struct Shift {
    std::int64_t at;  // instant of the shift
    int offset;       // offset from then on
  };
  // The shifts in (lo, hi], in order, and the offset in force at lo.
  int shiftsBetween(std::int64_t lo, std::int64_t hi, std::vector<Shift>& out) const;

  std::string name_;
  std::vector<std::int64_t> times_;  // the table's transitions, ascending
  std::vector<int> offsets_;         // offset from each transition on
  int initialOffset_ = 0;            // before the first transition
  std::shared_ptr<const PosixRule> footer_;  // after the last transition, when the file has one
};

// True for names of the tz database's grammar: "/"-separated parts of ASCII letters, digits,
// ".", "_", "+" and "-", none empty or starting with ".", at most 255 characters. Absolute paths
// and "../" never qualify, so a name from a file cannot point outside the database.
bool isZoneName(std::string_view name);

// The zones of one tz database folder, and which of them is the device's. Lookups are cached
// and may come from any thread.
class ZoneDatabase {
 public:
  static constexpr const char* kSystemRoot = "/usr/share/zoneinfo";

  // The system database; the device zone as the C library picks it: TZ when set (":" name,
  // zone name, absolute file or POSIX rule), else /etc/localtime, else UTC.
  static const ZoneDatabase& system();

  ZoneDatabase(std::filesystem::path root, std::shared_ptr<const TimeZone> device);

  const TimeZone& device() const { return *device_; }
  const std::shared_ptr<const TimeZone>& deviceZone() const { return device_; }
  // The same database with another device zone (tests run any zone in one process).
  ZoneDatabase withDevice(std::shared_ptr<const TimeZone> device) const;

  // The zone of that IANA name, or nothing when the name is not of the database's grammar, not
  // in the database or not a TZif file of version 2 or later.
  std::shared_ptr<const TimeZone> find(std::string_view name) const;

 private:
  struct Cache {
    std::mutex mu;
    std::unordered_map<std::string, std::shared_ptr<const TimeZone>> zones;  // misses as null
  };

  std::filesystem::path root_;
  std::shared_ptr<const TimeZone> device_;
  std::shared_ptr<Cache> cache_ = std::make_shared<Cache>();
};

// The device zone for a TZ value (nothing when TZ is unset), read against the database `root`
// with `localtime` as the fallback file.
std::shared_ptr<const TimeZone> deviceZoneFor(const std::optional<std::string>& tz, const std::filesystem::path& root,
                                              const std::filesystem::path& localtime);

}  // namespace vd::platform
