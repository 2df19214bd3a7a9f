// Time zones read from the system's tz database, checked against Python's zoneinfo (which reads
// the same files) and against the handful of shifts the calendar cares about by name.
#include "core/platform/time_zone.h"
#include "core/util/time.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace vd::platform {
namespace {

// Every lookup in this file uses the one process-wide system database.
const ZoneDatabase& db() { return ZoneDatabase::system(); }

// A missing zone is reported as a failure tagged with its name, and the pointer is returned either
// way.
std::shared_ptr<const TimeZone> zone(std::string_view name) {
  auto z = db().find(name);
  EXPECT_TRUE(z) << name;
  return z;
}

// Converts an ISO instant to whole seconds since the epoch. Wall-clock cases reuse it by reading a
// local time as if it were UTC, so "2024-03-10T02:30:00Z" becomes the local-seconds input to
// utcFromLocal.
std::int64_t secondsOf(std::string_view iso) { return *msFromIso(iso) / 1000; }
std::string isoOf(std::int64_t seconds) { return isoFromMs(seconds * 1000); }

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(TimeZone, ResolvesWallClockTimesOneWayEverywhere) {
  struct Case {
    const char* zone;
    const char* wallClock;  // read as if UTC
    const char* instant;
    const char* why;
  };
  // A local time that was skipped resolves with the offset in force before the change, and a
  // repeated one resolves to its first occurrence. Example: New York 02:30 on 10 March is skipped,
  // so the earlier offset of −5 h gives 07:30 UTC. Berlin 02:30 on 27 October repeats, so the
  // first occurrence at +2 h gives 00:30 UTC.
  const Case cases[] = {
      {"America/New_York", "2024-03-10T02:30:00Z", "2024-03-10T07:30:00Z", "skipped: the offset before, so 03:30"},
      {"America/New_York", "2024-11-03T01:30:00Z", "2024-11-03T05:30:00Z", "repeated: the first, daylight time"},
      {"Europe/Berlin", "2024-03-31T02:30:00Z", "2024-03-31T01:30:00Z", "skipped: the offset before, so 03:30"},
      {"Europe/Berlin", "2024-10-27T02:30:00Z", "2024-10-27T00:30:00Z", "repeated: the first, summer time"},
      {"Australia/Lord_Howe", "2024-10-06T02:15:00Z", "2024-10-05T15:45:00Z", "a 30-minute forward shift"},
      {"Australia/Lord_Howe", "2024-04-07T01:45:00Z", "2024-04-06T14:45:00Z", "a 30-minute repeated half hour"},
      {"Pacific/Apia", "2011-12-30T09:00:00Z", "2011-12-30T19:00:00Z", "a whole skipped day: the offset before"},
      {"Pacific/Apia", "2011-12-31T09:00:00Z", "2011-12-30T19:00:00Z", "the day after it, at +14"},
      {"America/Mexico_City", "2025-06-15T12:00:00Z", "2025-06-15T18:00:00Z", "no daylight time since 2022"},
      {"America/New_York", "2090-07-01T12:00:00Z", "2090-07-01T16:00:00Z", "past the table: the footer's rule"},
      {"America/New_York", "2090-03-12T02:30:00Z", "2090-03-12T07:30:00Z", "a gap under the footer's rule"},
      {"Australia/Sydney", "2090-04-02T02:30:00Z", "2090-04-01T15:30:00Z", "southern footer, repeated hour"},
      {"UTC", "2024-03-31T02:30:00Z", "2024-03-31T02:30:00Z", "nothing to settle"},
  };
  for (const auto& c : cases) {
    // Both sides go through isoFromMs, so a mismatch prints as two readable timestamps.
    EXPECT_EQ(isoOf(zone(c.zone)->utcFromLocal(secondsOf(c.wallClock))), isoFromMs(*msFromIso(c.instant)))
        << c.zone << " " << c.wallClock << ": " << c.why;
  }
}

TEST(TimeZone, OffsetsPastTheTableFollowTheFooter) {
  // Mexico City dropped daylight time in 2022; the system's data knows, older copies do not.
  EXPECT_EQ(zone("America/Mexico_City")->offsetAt(secondsOf("2025-06-15T12:00:00Z")), -6 * 3600);
  // Long after the last stored transition, summer and winter still alternate: +2 h in July and +1
  // h in January.
  EXPECT_EQ(zone("Europe/Berlin")->offsetAt(secondsOf("2300-07-01T00:00:00Z")), 2 * 3600);
  EXPECT_EQ(zone("Europe/Berlin")->offsetAt(secondsOf("2300-01-01T00:00:00Z")), 3600);
  // Lord Howe is in the southern hemisphere, so January is summer at +11 h and July is winter at
  // +10:30, a half-hour step.
  EXPECT_EQ(zone("Australia/Lord_Howe")->offsetAt(secondsOf("2200-01-01T00:00:00Z")), 11 * 3600);
  EXPECT_EQ(zone("Australia/Lord_Howe")->offsetAt(secondsOf("2200-07-01T00:00:00Z")), 10 * 3600 + 1800);
  // Beyond the centuries written out from the footer the rule itself answers.
  EXPECT_EQ(zone("America/New_York")->offsetAt(secondsOf("2700-07-01T12:00:00Z")), -4 * 3600);
  EXPECT_EQ(zone("America/New_York")->offsetAt(secondsOf("2700-12-01T12:00:00Z")), -5 * 3600);
  // 02:30 on 11 March 2700 falls in New York's spring gap. The earlier offset of −5 h gives 07:30
  // UTC, the same rule the table cases follow.
  EXPECT_EQ(zone("America/New_York")->utcFromLocal(secondsOf("2700-03-11T02:30:00Z")), secondsOf("2700-03-11T07:30:00Z"));
}

// Every 5 days from 1970 to 2060 the offset, and every quarter hour of local time around each
// change the instant it names, as zoneinfo (fold 0) gives them.
TEST(TimeZone, AgreesWithPythonZoneinfo) {
  const std::vector<std::string> zones = {
      "UTC",           "Europe/Berlin",    "America/New_York", "Australia/Lord_Howe", "Pacific/Apia",
      "America/Nuuk",  "Asia/Almaty",      "America/Asuncion", "America/Mexico_City", "Europe/Dublin",
      "America/Santiago", "Antarctica/Troll", "Asia/Tehran",   "Africa/Casablanca",   "Australia/Sydney"};
  // The script path is a macro string joined by adjacent-literal concatenation. The zone names
  // follow it as arguments.
  std::vector<std::string> args = {VERDALIS_SOURCE_DIR "/tests/core/platform/zone_reference.py"};
  args.insert(args.end(), zones.begin(), zones.end());
  auto python = test::Subprocess::start("/usr/bin/python3", args);
  std::size_t offsets = 0;
  std::size_t wallClocks = 0;
  std::size_t failures = 0;
  // Each line reads "<kind> <zone> <a> <b>". Kind 'O' asks for the offset at instant a, and any
  // other kind asks for the UTC instant of local time a. b is zoneinfo's answer.
  while (auto line = python.readLine()) {
    std::istringstream in(*line);
    char kind = 0;
    std::string name;
    std::int64_t a = 0;
    std::int64_t b = 0;
    in >> kind >> name >> a >> b;
    const auto z = db().find(name);
    ASSERT_TRUE(z) << name;
    const std::int64_t ours = kind == 'O' ? z->offsetAt(a) : z->utcFromLocal(a);
    kind == 'O' ? ++offsets : ++wallClocks;
    // Only the first 20 mismatches get their own message, so a broken rule cannot flood the
    // output. `failures` still counts every mismatch.
    if (ours != b && ++failures <= 20) {
      ADD_FAILURE() << name << (kind == 'O' ? " offset at " : " wall clock ") << isoOf(a) << ": ours " << ours
                    << ", zoneinfo " << b;
    }
  }
  EXPECT_EQ(python.wait(), 0);
  EXPECT_EQ(failures, 0u);
  // The reference must have said something about every zone.
  EXPECT_GT(offsets, zones.size() * 6000);
  EXPECT_GT(wallClocks, 10000u);
}

TEST(TimeZone, PosixRulesMatchTheZonesTheyDescribe) {
  struct Case {
    const char* rule;
    const char* zone;
  };
  const Case cases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", "Europe/Berlin"},
      {"EST5EDT", "America/New_York"},  // without dates: the United States' rules
      {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", "Australia/Lord_Howe"},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", "Australia/Sydney"},
      {"<-03>3", "America/Sao_Paulo"},
  };
  for (const auto& c : cases) {
    // The rule text also serves as the zone's name.
    const auto rule = TimeZone::fromPosix(c.rule, c.rule);
    ASSERT_TRUE(rule.ok()) << c.rule;
    const auto file = zone(c.zone);
    // Four years at 1,800 s steps is about 70,000 instants per rule, each compared for both offset
    // and wall-clock resolution. The first mismatch stops the test.
    for (std::int64_t t = secondsOf("2040-01-01T00:00:00Z"); t < secondsOf("2044-01-01T00:00:00Z"); t += 1800) {
      ASSERT_EQ((*rule)->offsetAt(t), file->offsetAt(t)) << c.rule << " at " << isoOf(t);
      ASSERT_EQ((*rule)->utcFromLocal(t), file->utcFromLocal(t)) << c.rule << " wall clock " << isoOf(t);
    }
  }
  // Julian days: J60 is 1 March in every year; a zero-based day counts 29 February.
  const auto julian = TimeZone::fromPosix("AAA3BBB,J60/0,300/0", "julian");
  ASSERT_TRUE(julian.ok());
  // J60 counts from 1 and never counts 29 February, so it is always 1 March. The switch at 00:00
  // local standard time (−3 h) is 03:00 UTC, so one second earlier is still −3 h.
  EXPECT_EQ((*julian)->offsetAt(secondsOf("2024-03-01T02:59:59Z")), -3 * 3600);
  EXPECT_EQ((*julian)->offsetAt(secondsOf("2024-03-01T03:00:00Z")), -2 * 3600);
  // In leap 2024, zero-based day 274 is 1 October, so day 300 is 27 October. The end at 00:00
  // daylight time (−2 h) is 02:00 UTC.
  EXPECT_EQ((*julian)->offsetAt(secondsOf("2024-10-27T01:59:59Z")), -2 * 3600);  // day 300 of a leap year
  EXPECT_EQ((*julian)->offsetAt(secondsOf("2024-10-27T02:00:00Z")), -3 * 3600);
  // In 2023 there is no 29 February, so zero-based day 300 is 28 October.
  EXPECT_EQ((*julian)->offsetAt(secondsOf("2023-10-28T02:00:00Z")), -3 * 3600);  // day 300 of 2023

  // Each string breaks the POSIX TZ grammar in its own way: empty, a name too short, no offset, a
  // start without an end, month 13, an hour offset out of range, J0, an unclosed "<", and a
  // 200-hour switch time.
  for (const char* bad : {"", "E", "EST", "EST5EDT,M3.2.0", "EST5EDT,M13.1.0,M11.1.0", "EST99", "EST5EDT,J0,J365",
                          "<+03", "EST5EDT,M3.2.0/200,M11.1.0"}) {
    EXPECT_FALSE(TimeZone::fromPosix(bad, bad).ok()) << bad;
  }
}

TEST(TimeZone, NamesNeverLeaveTheDatabase) {
  for (const char* name : {"Europe/Berlin", "Etc/GMT+5", "America/Argentina/Buenos_Aires", "UTC", "posix/Asia/Tokyo"}) {
    EXPECT_TRUE(isZoneName(name)) << name;
    EXPECT_TRUE(db().find(name)) << name;
  }
  // These fail the name grammar before any file is opened: parent steps, absolute paths, an empty
  // component, a trailing slash, a leading dot, a space and backslashes.
  for (const char* name : {"../../etc/passwd", "/etc/passwd", "Europe/../../../etc/passwd", "Europe//Berlin",
                           "Europe/Berlin/", ".hidden", "Europe/Ber lin", "Europe\\Berlin", "C:\\Windows"}) {
    EXPECT_FALSE(isZoneName(name)) << name;
    EXPECT_FALSE(db().find(name)) << name;
  }
  // Of the grammar but not a zone: a folder, a table, a name the database lacks.
  for (const char* name : {"America", "zone.tab", "tzdata.zi", "Mars/Olympus_Mons", "W. Europe Standard Time"}) {
    // These pass the grammar, but find must still return null for each.
    EXPECT_FALSE(db().find(name)) << name;
  }
}

TEST(TimeZone, BrokenFilesAreRefused) {
  const std::string good = readFile("/usr/share/zoneinfo/Europe/Berlin");
  ASSERT_TRUE(TimeZone::fromTzif(good, "Berlin").ok());
  std::string version1 = good;
  // In TZif, bytes 0 to 3 are the magic and byte 4 is the version. Zeroing byte 4 makes a
  // version-1 file, which must be refused.
  version1[4] = '\0';
  std::string badMagic = good;
  badMagic[0] = 'X';
  std::string hugeCount = good;
  // Counts are big-endian, so byte 32 is the most significant byte of the transition count.
  // Setting it makes the count far larger than the file.
  hugeCount[32] = '\x7f';  // the first block's transition count
  // The cuts fall inside the 44-byte header, at the header alone, and halfway through the data.
  const std::string truncated[] = {good.substr(0, 10), good.substr(0, 44), good.substr(0, good.size() / 2)};
  for (const auto& bytes : {version1, badMagic, hugeCount, truncated[0], truncated[1], truncated[2], std::string()}) {
    EXPECT_FALSE(TimeZone::fromTzif(bytes, "broken").ok());
  }
}

TEST(TimeZone, DeviceZoneFollowsTzThenLocaltime) {
  test::TempDir dir;
  // The Tokyo copy acts as the local-time file for the cases with TZ unset.
  std::filesystem::copy_file("/usr/share/zoneinfo/Asia/Tokyo", dir / "localtime");
  const std::filesystem::path root = ZoneDatabase::kSystemRoot;
  const auto summer = secondsOf("2024-07-01T12:00:00Z");
  struct Case {
    std::optional<std::string> tz;
    int offset;
  };
  const Case cases[] = {
      {std::nullopt, 9 * 3600},                              // /etc/localtime stand-in
      {":Europe/Berlin", 2 * 3600},                           // the C library's ":" form
      {"America/New_York", -4 * 3600},                        // a bare name
      {"/usr/share/zoneinfo/Asia/Kolkata", 5 * 3600 + 1800},  // an absolute file
      {"EST5EDT,M3.2.0,M11.1.0", -4 * 3600},                  // a POSIX rule
      {"", 0},                                                // empty: UTC
      {"../../etc/passwd", 0},                                // neither a name nor a rule: UTC
  };
  for (const auto& c : cases) {
    // deviceZoneFor takes the TZ value, the database root and the local-time file path, so no case
    // reads the real environment. The summer instant puts Berlin and New York in daylight time.
    EXPECT_EQ(deviceZoneFor(c.tz, root, dir / "localtime")->offsetAt(summer), c.offset) << c.tz.value_or("(unset)");
  }
  // With TZ unset and no local-time file, the device zone falls back to UTC.
  EXPECT_EQ(deviceZoneFor(std::nullopt, root, dir / "missing")->offsetAt(summer), 0);
  // Injected: one database, any device zone.
  const auto berlin = db().withDevice(zone("Europe/Berlin"));
  EXPECT_EQ(berlin.device().offsetAt(summer), 2 * 3600);
  EXPECT_EQ(berlin.find("Asia/Tokyo")->offsetAt(summer), 9 * 3600);
}

}  // namespace
}  // namespace vd::platform
