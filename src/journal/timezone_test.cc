/*
 * Checks how a zone is chosen from a name or from TZ, what text is stored for it, and where its
 * days begin, by running the real lookup against the zone database of the machine. The expected
 * offsets and instants are literals, so the installed database has to agree with them as well as
 * the code. Instants enter through ParseOccurredAt and day bounds are compared through
 * EntryTimestamp, so a failure in either shows up here too. LocalZone() reads TZ once per process
 * and cannot be steered from a test, so the TZ cases hand their values to LocalZoneFromTz instead.
 */
#include "journal/timezone.h"

#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "base/quote.h"
#include "base/status.h"
#include "gtest/gtest.h"
#include "journal/timestamp.h"
#include "support/test_support.h"

namespace jot::journal {
namespace {

using jot::testing::ScopedEnv;
using jot::testing::TempDir;

// Repeats the path that the implementation keeps in its own unnamed namespace. The two have to
// stay equal, since the tests take their real zone files from here.
constexpr char kZoneDatabase[] = "/usr/share/zoneinfo";

// Uses EXPECT because a fatal assertion needs a function that returns void. A malformed literal
// marks the test as failed, and the epoch stands in so that the caller can go on.
absl::Time Instant(std::string_view rfc3339) {
  absl::StatusOr<absl::Time> instant = ParseOccurredAt(rfc3339);
  EXPECT_TRUE(instant.ok()) << rfc3339 << ": " << base::Message(instant.status());
  return instant.value_or(absl::UnixEpoch());
}

// The machine's local zone as it would be if the system default were the
// named database zone.
Zone LocalAs(std::string_view database_name) {
  // A null TZ is the one case in which LocalZoneFromTz looks at its second argument, and it names
  // the zone "Local", the name StoredZoneName tests for. A file that cannot be loaded gives UTC
  // named "UTC" instead.
  return LocalZoneFromTz(nullptr, std::string(kZoneDatabase) + "/" + std::string(database_name));
}

// The name has to come back exactly as written: "-00:00" is not turned into "+00:00", and "+05:60"
// keeps its text although it equals six hours.
TEST(LocationTest, Offsets) {
  const struct {
    std::string text;
    // Seconds east of UTC, with the sign applied to hours and minutes together: "-24:60" is -(24 *
    // 3600 + 60 * 60) = -90000.
    int offset_seconds;
  } cases[] = {
      {"+07:00", 7 * 3600},
      {"-04:00", -4 * 3600},
      {"+05:30", 5 * 3600 + 30 * 60},
      {"+00:00", 0},
      {"-00:00", 0},
      {"+24:00", 24 * 3600},
      {"+05:60", 6 * 3600},
      // Beyond what absl's own fixed zones allow; must not collapse to UTC.
      {"-24:60", -25 * 3600},
  };
  // A constant offset ignores the instant; one is passed only because both calls below take it.
  const absl::Time instant = Instant("2026-10-18T09:30:00Z");
  for (const auto& c : cases) {
    absl::StatusOr<Zone> zone = Location(c.text);
    ASSERT_TRUE(zone.ok()) << c.text << ": " << base::Message(zone.status());
    EXPECT_EQ(zone->name(), c.text);
    EXPECT_EQ(zone->OffsetSeconds(instant), c.offset_seconds) << c.text;
    EXPECT_EQ(StoredZoneName(*zone, instant), c.text);
  }
}

// The leading sign alone sends a text to the offset parser, so none of these is looked up as a
// name. The rows fail at different points: "+07:00:00" on length, "+07-00" on the colon, "+07:0a"
// on the last digit, and "+25:00" and "+05:61" on the bounds. The row with a NUL is given its
// length of six, so it passes the length check and fails on the digit.
TEST(LocationTest, BadOffsets) {
  const std::string cases[] = {
      "+7:00", "+0700", "+07",     "+07:00:00", "+07:0a", "+25:00",   "+05:61",
      "+",     "-",     "+07:00 ", "-07:00\n",  "+07-00", "+\xff:00", std::string("+07:0\0", 6),
  };
  for (const std::string& text : cases) {
    absl::StatusOr<Zone> zone = Location(text);
    ASSERT_FALSE(zone.ok()) << text;
    // The expected text goes through the same base::Quote as the real message, so this test does
    // not fix how a newline or a NUL is rendered.
    EXPECT_EQ(base::Message(zone.status()), "invalid timezone offset " + base::Quote(text));
  }
}

// Two instants half a year apart tell a zone with daylight saving from a constant one, and the
// order of the two offsets tells north from south: New York gains an hour in July, while Sydney
// loses one.
TEST(LocationTest, Names) {
  const absl::Time winter = Instant("2026-01-15T12:00:00Z");
  const absl::Time summer = Instant("2026-07-15T12:00:00Z");
  const struct {
    std::string name;
    // Seconds east of UTC. The Etc names count the other way, so "Etc/GMT+5" lies five hours west
    // and expects a negative value. Its sign is not the first character, so it is still looked up
    // as a name.
    int winter_offset;
    int summer_offset;
  } cases[] = {
      {"UTC", 0, 0},
      {"Asia/Bangkok", 7 * 3600, 7 * 3600},
      {"America/New_York", -5 * 3600, -4 * 3600},
      {"Australia/Sydney", 11 * 3600, 10 * 3600},
      {"Asia/Kathmandu", 5 * 3600 + 45 * 60, 5 * 3600 + 45 * 60},
      {"EST5EDT", -5 * 3600, -4 * 3600},  // a legacy name the database has as a file
      {"Etc/GMT+5", -5 * 3600, -5 * 3600},
  };
  for (const auto& c : cases) {
    absl::StatusOr<Zone> zone = Location(c.name);
    ASSERT_TRUE(zone.ok()) << c.name << ": " << base::Message(zone.status());
    EXPECT_EQ(zone->name(), c.name);
    EXPECT_EQ(zone->OffsetSeconds(winter), c.winter_offset) << c.name;
    EXPECT_EQ(zone->OffsetSeconds(summer), c.summer_offset) << c.name;
    EXPECT_EQ(StoredZoneName(*zone, winter), c.name);
  }
}

// Different checks end in the same message. IsPlainZoneName stops empty parts, "." parts and NUL
// bytes, without which "Asia//Bangkok" would open the real file under a second spelling.
// ResolvesInsideDatabase stops missing files and links that lead out. LoadZoneFile stops the
// folder "Asia", and text files such as "zone.tab" that are no zone data.
TEST(LocationTest, UnknownNames) {
  // The length 17 is "Asia/Bangkok" (12), the NUL and "junk" (4). Without it the string would end
  // at the NUL and name a real zone.
  const std::string cases[] = {
      // No sign, so not an offset: looked up as a name.
      "07:00",
      "Z",
      "Nowhere/City",
      "utc",
      // Names cctz understands without a database file.
      "Fixed/UTC+05:00",
      "Fixed/UTC+05:00:00",
      "libc:Asia/Bangkok",
      "libc:localtime",
      "file:/etc/localtime",
      "file:Asia/Bangkok",
      "EST5EDT,M3.2.0,M11.1.0",
      "<+07>-7",
      "UTC0",
      // Other spellings of a real file.
      "Asia//Bangkok",
      "Asia/Bangkok/",
      "./UTC",
      "Asia/./Bangkok",
      std::string("Asia/Bangkok\0junk", 17),
      // Files and folders of the database that are no zones.
      "Asia",
      "zone.tab",
      "tzdata.zi",
      // A link that leaves the database: /usr/share/zoneinfo/localtime is
      // /etc/localtime, a different zone on every machine.
      "localtime",
  };
  for (const std::string& name : cases) {
    absl::StatusOr<Zone> zone = Location(name);
    ASSERT_FALSE(zone.ok()) << name;
    // The name appears twice: quoted in the context that Location adds, and as it stands in the
    // cause from LoadDatabaseZone.
    EXPECT_EQ(base::Message(zone.status()),
              "invalid timezone " + base::Quote(name) + ": unknown time zone " + name);
  }
}

// The refusal looks only at the text and comes before any file access, so it has its own message.
// ".." is refused anywhere in the name, even where the path would lead back inside, as in
// "Asia/../Asia/Bangkok". "/etc/localtime" is refused as a location although LocalZoneFromTz
// accepts it as a value of TZ.
TEST(LocationTest, RefusesNamesThatLeaveTheDatabase) {
  // Several of these name files that exist, so a lookup would have found them.
  const std::string cases[] = {
      "../etc/passwd",
      "/etc/localtime",
      "/usr/share/zoneinfo/Asia/Bangkok",
      "../zoneinfo/Asia/Bangkok",
      "Asia/../Asia/Bangkok",
      "Asia/Bangkok/..",
      "..",
      "\\etc\\passwd",
      "\\",
  };
  for (const std::string& name : cases) {
    absl::StatusOr<Zone> zone = Location(name);
    ASSERT_FALSE(zone.ok()) << name;
    EXPECT_EQ(base::Message(zone.status()),
              "invalid timezone " + base::Quote(name) + ": invalid location name");
  }
}

// Puts valid zone data under a name the system database lacks and points TZDIR at it. A lookup
// that followed TZDIR would load it, so the failure shows that the variable has no effect.
TEST(LocationTest, IgnoresTzdir) {
  // Declared before the variable that names it, so it is destroyed after that variable's scope has
  // ended.
  TempDir dir;
  jot::testing::MakeDirs(dir.Join("Fake"));
  jot::testing::WriteFile(dir.Join("Fake/Zone"),
                          jot::testing::ReadFile(std::string(kZoneDatabase) + "/Asia/Bangkok"));
  ScopedEnv tzdir("TZDIR", dir.path().c_str());

  absl::StatusOr<Zone> fake = Location("Fake/Zone");
  ASSERT_FALSE(fake.ok());
  EXPECT_EQ(base::Message(fake.status()),
            "invalid timezone \"Fake/Zone\": unknown time zone Fake/Zone");
  // The reverse check, with TZDIR still set: the temporary folder has no Europe/Berlin, so the
  // zone can only come from the system database.
  absl::StatusOr<Zone> real = Location("Europe/Berlin");
  ASSERT_TRUE(real.ok()) << base::Message(real.status());
  // July is chosen for its offset of two hours, which neither UTC nor Berlin's winter time would
  // give.
  EXPECT_EQ(real->OffsetSeconds(Instant("2026-07-01T00:00:00Z")), 2 * 3600);
}

TEST(LocationTest, DefaultFromEnvironment) {
  // The reference stays valid throughout, since LocalZone() keeps its object for the life of the
  // process. Location returns a Zone by value, so the blocks below compare names and not
  // addresses.
  const Zone& local = LocalZone();
  {
    // Unset and empty are separate conditions in Location, a null pointer and a pointer to an
    // empty string, and both have to end at the local zone. The next block covers the empty one.
    ScopedEnv unset("JOTLINE_TIMEZONE", nullptr);
    absl::StatusOr<Zone> zone = Location("");
    ASSERT_TRUE(zone.ok()) << base::Message(zone.status());
    EXPECT_EQ(zone->name(), local.name());
  }
  {
    ScopedEnv empty("JOTLINE_TIMEZONE", "");
    absl::StatusOr<Zone> zone = Location("");
    ASSERT_TRUE(zone.ok()) << base::Message(zone.status());
    EXPECT_EQ(zone->name(), local.name());
  }
  {
    // The variable's value takes the same path as a name given by the caller, so an offset works
    // here as well as a database name.
    ScopedEnv offset("JOTLINE_TIMEZONE", "+05:30");
    absl::StatusOr<Zone> zone = Location("");
    ASSERT_TRUE(zone.ok()) << base::Message(zone.status());
    EXPECT_EQ(zone->name(), "+05:30");
    EXPECT_EQ(zone->OffsetSeconds(absl::UnixEpoch()), 5 * 3600 + 30 * 60);

    // A name given by the caller wins over the variable.
    absl::StatusOr<Zone> named = Location("Asia/Bangkok");
    ASSERT_TRUE(named.ok()) << base::Message(named.status());
    EXPECT_EQ(named->name(), "Asia/Bangkok");
  }
  {
    // Read on every call, and a bad value fails every defaulted call.
    ScopedEnv bad("JOTLINE_TIMEZONE", "Nowhere/City");
    absl::StatusOr<Zone> zone = Location("");
    ASSERT_FALSE(zone.ok());
    EXPECT_EQ(base::Message(zone.status()),
              "invalid timezone \"Nowhere/City\": unknown time zone Nowhere/City");
    // Set while the outer value is still in scope; the two end in reverse order, so the outer one
    // is put back first. The second call gives a different error from the first, which a value
    // remembered from the first call could not do.
    ScopedEnv bad_offset("JOTLINE_TIMEZONE", "+7");
    zone = Location("");
    ASSERT_FALSE(zone.ok());
    EXPECT_EQ(base::Message(zone.status()), "invalid timezone offset \"+7\"");
  }
}

// Compares with LocalZone().name() and not with "Local", because the local zone carries the name
// that TZ gives it: with TZ set to Asia/Bangkok it is called "Asia/Bangkok".
TEST(LocationTest, LocalIsTheMachineZone) {
  absl::StatusOr<Zone> zone = Location("Local");
  ASSERT_TRUE(zone.ok()) << base::Message(zone.status());
  EXPECT_EQ(zone->name(), LocalZone().name());
  // The same address twice means the zone is chosen once and kept.
  EXPECT_EQ(&LocalZone(), &LocalZone());
}

// The system file is Kolkata at +05:30 and the named zone is Bangkok at +07:00, so the offset
// alone tells whether the system file, the named zone or UTC was used. A TZ value that cannot be
// loaded has to end at UTC, never at the system file. TZ is also narrower than Location: "+07:00"
// and "Local" have no special meaning here and fail as database names, and "::Asia/Bangkok" loses
// only one colon.
TEST(LocalZoneTest, ChosenFromTz) {
  TempDir dir;
  // A real zone file outside the database, reachable only because TZ may hold an absolute path.
  // The zone is then named by that path.
  const std::string bangkok_file = dir.Join("bangkok");
  jot::testing::WriteFile(bangkok_file,
                          jot::testing::ReadFile(std::string(kZoneDatabase) + "/Asia/Bangkok"));
  // A regular file that holds a zone's name instead of zone data: it passes the file check and is
  // then declined by the loader.
  const std::string not_a_zone = dir.Join("not-a-zone");
  jot::testing::WriteFile(not_a_zone, "Asia/Bangkok\n");
  const std::string system_file = std::string(kZoneDatabase) + "/Asia/Kolkata";
  const int bangkok = 7 * 3600;
  const int kolkata = 5 * 3600 + 30 * 60;

  const struct {
    // Optional, because unset and empty differ: unset takes the system file, while "" means UTC.
    std::optional<std::string> tz;  // nullopt: unset
    std::string system_file;
    std::string want_name;
    // The /etc/localtime rows compute this with the function under test, because that file differs
    // between machines. What they check is the name "Local" and that a leading colon changes
    // nothing, so the machine needs an /etc/localtime that loads.
    int want_offset;
  } cases[] = {
      {std::nullopt, system_file, "Local", kolkata},
      {std::nullopt, dir.Join("missing"), "UTC", 0},
      {std::nullopt, not_a_zone, "UTC", 0},
      {"", system_file, "UTC", 0},
      {":", system_file, "UTC", 0},
      {"UTC", system_file, "UTC", 0},
      {":UTC", system_file, "UTC", 0},
      {"Asia/Bangkok", system_file, "Asia/Bangkok", bangkok},
      {":Asia/Bangkok", system_file, "Asia/Bangkok", bangkok},
      {"/etc/localtime", system_file, "Local",
       LocalZoneFromTz("/etc/localtime").OffsetSeconds(absl::UnixEpoch())},
      {":/etc/localtime", system_file, "Local",
       LocalZoneFromTz("/etc/localtime").OffsetSeconds(absl::UnixEpoch())},
      {bangkok_file, system_file, bangkok_file, bangkok},
      {":" + bangkok_file, system_file, bangkok_file, bangkok},
      // Cannot be loaded: UTC.
      {dir.Join("missing"), system_file, "UTC", 0},
      {dir.path(), system_file, "UTC", 0},
      {not_a_zone, system_file, "UTC", 0},
      {"Nowhere/City", system_file, "UTC", 0},
      {"::Asia/Bangkok", system_file, "UTC", 0},
      {"Local", system_file, "UTC", 0},
      {"+07:00", system_file, "UTC", 0},
      {"EST5EDT,M3.2.0,M11.1.0", system_file, "UTC", 0},
      {"libc:Asia/Bangkok", system_file, "UTC", 0},
      {"../zoneinfo/Asia/Bangkok", system_file, "UTC", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("TZ=" + c.tz.value_or("(unset)") + " system=" + c.system_file);
    const Zone zone = LocalZoneFromTz(c.tz ? c.tz->c_str() : nullptr, c.system_file);
    EXPECT_EQ(zone.name(), c.want_name);
    EXPECT_EQ(zone.OffsetSeconds(absl::UnixEpoch()), c.want_offset);
  }
}

// A local zone is stored as the offset at the entry's own instant, so one zone gives different
// texts across the year, and the pairs around a clock change fix the exact instant of the switch.
// Cutting works on whole minutes: -04:56:02 is -17762 seconds, which divided by 60 gives -296, or
// 4 hours and 56 minutes. Rounding down would give "-04:57".
TEST(StoredZoneNameTest, LocalIsTheOffsetAtTheInstant) {
  const struct {
    std::string system_zone;
    std::string instant;
    std::string want;
  } cases[] = {
      {"Asia/Bangkok", "2026-10-18T09:30:00Z", "+07:00"},
      {"Etc/UTC", "2026-10-18T09:30:00Z", "+00:00"},
      {"America/New_York", "2026-01-15T12:00:00Z", "-05:00"},
      {"America/New_York", "2026-07-15T12:00:00Z", "-04:00"},
      // Either side of the spring change at 07:00 UTC.
      {"America/New_York", "2026-03-08T06:59:59.999999999Z", "-05:00"},
      {"America/New_York", "2026-03-08T07:00:00Z", "-04:00"},
      {"Europe/Berlin", "2026-10-25T00:59:59Z", "+02:00"},
      {"Europe/Berlin", "2026-10-25T01:00:00Z", "+01:00"},
      {"Australia/Sydney", "2026-01-15T12:00:00Z", "+11:00"},
      {"Australia/Sydney", "2026-07-15T12:00:00Z", "+10:00"},
      {"America/Santiago", "2026-07-15T12:00:00Z", "-04:00"},
      {"Asia/Kolkata", "2026-10-18T09:30:00Z", "+05:30"},
      {"Asia/Kathmandu", "2026-10-18T09:30:00Z", "+05:45"},
      {"America/St_Johns", "2026-01-15T12:00:00Z", "-03:30"},
      // Historical offsets with seconds are cut toward zero: +00:19:32 and
      // -04:56:02.
      {"Europe/Amsterdam", "1900-06-01T00:00:00Z", "+00:19"},
      {"America/New_York", "1880-06-01T00:00:00Z", "-04:56"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.system_zone + " at " + c.instant);
    const Zone local = LocalAs(c.system_zone);
    // A zone file missing from the machine would give UTC under the name "UTC". Stopping here
    // reports that cause instead of a puzzling mismatch in the stored text.
    ASSERT_EQ(local.name(), "Local");
    EXPECT_EQ(StoredZoneName(local, Instant(c.instant)), c.want);
  }
}

// Only the exact name "Local" is replaced by an offset. A local zone that TZ named Asia/Bangkok
// keeps that name, and a constant offset keeps its own text, "-00:00" included.
TEST(StoredZoneNameTest, OtherZonesKeepTheirName) {
  const absl::Time instant = Instant("2026-10-18T09:30:00Z");
  EXPECT_EQ(StoredZoneName(Zone::Utc(), instant), "UTC");
  EXPECT_EQ(StoredZoneName(Zone(), instant), "UTC");
  EXPECT_EQ(StoredZoneName(Zone::Fixed("-00:00", 0), instant), "-00:00");
  EXPECT_EQ(StoredZoneName(LocalZoneFromTz("Asia/Bangkok"), instant), "Asia/Bangkok");
  // A zero offset cut from a negative one is still written with "+".
  EXPECT_EQ(StoredZoneName(Zone::Fixed("Local", -59), instant), "+00:00");
  // The smallest offset that keeps its minus sign: -60 / 60 is -1, written as one minute.
  EXPECT_EQ(StoredZoneName(Zone::Fixed("Local", -60), instant), "-00:01");
}

// Each row checks the start of a day and of the day after, the two bounds a caller would use, so
// their distance is the length of the day. For a constant offset the start is midnight minus the
// offset: "+24:60" is 25 hours, which puts the start of 18 October at 23:00 UTC on the 16th. In
// the Samoa row both bounds are the instant of the jump, so the range holds nothing.
TEST(DayStartTest, BoundsAgainstTheDatabase) {
  const struct {
    std::string zone;
    absl::CivilDay day;
    std::string want_start;
    // Also the end of the day, exclusive, so neighbouring days neither overlap nor leave a gap.
    std::string want_next;  // start of the following day
  } cases[] = {
      {"+07:00", absl::CivilDay(2026, 10, 18), "2026-10-17T17:00:00.000000000Z",
       "2026-10-18T17:00:00.000000000Z"},
      {"UTC", absl::CivilDay(2026, 12, 31), "2026-12-31T00:00:00.000000000Z",
       "2027-01-01T00:00:00.000000000Z"},
      {"Asia/Bangkok", absl::CivilDay(2026, 10, 1), "2026-09-30T17:00:00.000000000Z",
       "2026-10-01T17:00:00.000000000Z"},
      {"Asia/Kolkata", absl::CivilDay(2026, 10, 18), "2026-10-17T18:30:00.000000000Z",
       "2026-10-18T18:30:00.000000000Z"},
      {"Asia/Kathmandu", absl::CivilDay(2026, 10, 18), "2026-10-17T18:15:00.000000000Z",
       "2026-10-18T18:15:00.000000000Z"},
      {"-05:30", absl::CivilDay(2024, 2, 29), "2024-02-29T05:30:00.000000000Z",
       "2024-03-01T05:30:00.000000000Z"},
      {"+24:60", absl::CivilDay(2026, 10, 18), "2026-10-16T23:00:00.000000000Z",
       "2026-10-17T23:00:00.000000000Z"},
      // Daylight-saving changes, north: 23 and 25 hour days.
      {"America/New_York", absl::CivilDay(2026, 3, 8), "2026-03-08T05:00:00.000000000Z",
       "2026-03-09T04:00:00.000000000Z"},
      {"America/New_York", absl::CivilDay(2026, 11, 1), "2026-11-01T04:00:00.000000000Z",
       "2026-11-02T05:00:00.000000000Z"},
      {"Europe/Berlin", absl::CivilDay(2026, 3, 29), "2026-03-28T23:00:00.000000000Z",
       "2026-03-29T22:00:00.000000000Z"},
      {"Europe/Berlin", absl::CivilDay(2026, 10, 25), "2026-10-24T22:00:00.000000000Z",
       "2026-10-25T23:00:00.000000000Z"},
      // South.
      {"Australia/Sydney", absl::CivilDay(2026, 10, 4), "2026-10-03T14:00:00.000000000Z",
       "2026-10-04T13:00:00.000000000Z"},
      {"Australia/Sydney", absl::CivilDay(2026, 4, 5), "2026-04-04T13:00:00.000000000Z",
       "2026-04-05T14:00:00.000000000Z"},
      {"America/Santiago", absl::CivilDay(2026, 4, 4), "2026-04-04T03:00:00.000000000Z",
       "2026-04-05T04:00:00.000000000Z"},
      // Midnight skipped: the day starts at 01:00, when the clocks jump.
      {"America/Santiago", absl::CivilDay(2026, 9, 6), "2026-09-06T04:00:00.000000000Z",
       "2026-09-07T03:00:00.000000000Z"},
      {"America/Havana", absl::CivilDay(2026, 3, 8), "2026-03-08T05:00:00.000000000Z",
       "2026-03-09T04:00:00.000000000Z"},
      {"Asia/Beirut", absl::CivilDay(2026, 3, 29), "2026-03-28T22:00:00.000000000Z",
       "2026-03-29T21:00:00.000000000Z"},
      // Clocks jumped from 23:30 to 00:30: the day starts at 00:30 daylight
      // time, not at the instant midnight would have had in standard time.
      {"America/Toronto", absl::CivilDay(1919, 3, 31), "1919-03-31T04:30:00.000000000Z",
       "1919-04-01T04:00:00.000000000Z"},
      // Midnight twice: the first one starts the day.
      {"America/Havana", absl::CivilDay(2026, 11, 1), "2026-11-01T04:00:00.000000000Z",
       "2026-11-02T05:00:00.000000000Z"},
      // The day Samoa skipped altogether is empty.
      {"Pacific/Apia", absl::CivilDay(2011, 12, 30), "2011-12-30T10:00:00.000000000Z",
       "2011-12-30T10:00:00.000000000Z"},
      // Bounds outside the fixed-width years.
      {"+14:00", absl::CivilDay(0, 1, 1), "-0001-12-31T10:00:00.000000000Z",
       "0000-01-01T10:00:00.000000000Z"},
      {"-12:00", absl::CivilDay(9999, 12, 31), "9999-12-31T12:00:00.000000000Z",
       "10000-01-01T12:00:00.000000000Z"},
  };
  for (const auto& c : cases) {
    // Streaming a civil day gives its date text, which the trace joins to the zone because several
    // zones appear in more than one row.
    std::ostringstream day;
    day << c.day;
    SCOPED_TRACE(c.zone + " " + day.str());
    absl::StatusOr<Zone> zone = Location(c.zone);
    ASSERT_TRUE(zone.ok()) << base::Message(zone.status());
    EXPECT_EQ(EntryTimestamp(DayStart(c.day, *zone)), c.want_start);
    // Adds one on the calendar, so 29 February 2024 leads to 1 March and 31 December to the next
    // year. Adding 24 hours to the start would miss the bound by an hour on days when the clocks
    // change.
    EXPECT_EQ(EntryTimestamp(DayStart(c.day + 1, *zone)), c.want_next);
  }
}

}  // namespace
}  // namespace jot::journal
