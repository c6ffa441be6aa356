/*
 * Checks the journal's time texts in both directions against literal expectations: instants and
 * days written as text, and text read back or refused with an exact reason. Except for the clock
 * test, the cases sit in tables that a loop walks, so a new case is usually one more row. The
 * tests lean on each other's subjects: accepted occurred_at texts are compared through
 * EntryTimestamp, and the page forms start from instants that ParseOccurredAt reads. A break in
 * either function can therefore show up in several tests. The last test also needs the system zone
 * database.
 */
#include "journal/timestamp.h"

#include <sstream>
#include <string>

#include "base/status.h"
#include "gtest/gtest.h"

namespace jot::journal {
namespace {

// Builds the expected instant from absl alone, so the formatting tests do not depend on the
// parser. CivilSecond normalizes out-of-range fields instead of failing: month 13 would silently
// become January of the next year, so rows must hold real dates.
absl::Time Utc(int64_t year, int month, int day, int hour, int minute, int second,
               absl::Duration fraction = absl::ZeroDuration()) {
  // UTC has no skipped or repeated local times, so each civil second maps to exactly one instant.
  // The fraction is added afterwards and thus counts forward from that second, before 1970 as
  // well.
  return absl::FromCivil(absl::CivilSecond(year, month, day, hour, minute, second),
                         absl::UTCTimeZone()) +
         fraction;
}

TEST(TimestampTest, BothForms) {
  const struct {
    absl::Time instant;
    std::string entry;
    std::string todo;
    // False for the rows whose year falls outside 0000-9999, where byte order stops being time
    // order: "10000-01-01" sorts before "2026-10-18" because "1" is less than "2", although it is
    // the later date.
    bool fixed_width;
  } cases[] = {
      {Utc(2026, 10, 18, 2, 30, 0), "2026-10-18T02:30:00.000000000Z", "2026-10-18T02:30:00Z", true},
      {Utc(2026, 10, 18, 2, 30, 0, absl::Milliseconds(500)), "2026-10-18T02:30:00.500000000Z",
       "2026-10-18T02:30:00.5Z", true},
      {Utc(2026, 10, 18, 2, 30, 0, absl::Milliseconds(250)), "2026-10-18T02:30:00.250000000Z",
       "2026-10-18T02:30:00.25Z", true},
      {Utc(2026, 10, 18, 2, 30, 0, absl::Microseconds(123456)), "2026-10-18T02:30:00.123456000Z",
       "2026-10-18T02:30:00.123456Z", true},
      {Utc(2026, 10, 18, 2, 30, 0, absl::Nanoseconds(1)), "2026-10-18T02:30:00.000000001Z",
       "2026-10-18T02:30:00.000000001Z", true},
      {Utc(2026, 10, 18, 2, 30, 0, absl::Nanoseconds(100)), "2026-10-18T02:30:00.000000100Z",
       "2026-10-18T02:30:00.0000001Z", true},
      // absl keeps quarter nanoseconds; they are dropped, not rounded.
      {Utc(2026, 10, 18, 2, 30, 0, absl::Nanoseconds(1) * 3 / 4), "2026-10-18T02:30:00.000000000Z",
       "2026-10-18T02:30:00Z", true},
      // Before 1970 the fraction still counts up from the second.
      {Utc(1969, 12, 31, 23, 59, 59, absl::Nanoseconds(999999999)),
       "1969-12-31T23:59:59.999999999Z", "1969-12-31T23:59:59.999999999Z", true},
      {Utc(0, 1, 1, 0, 0, 0), "0000-01-01T00:00:00.000000000Z", "0000-01-01T00:00:00Z", true},
      {Utc(9999, 12, 31, 23, 59, 59, absl::Nanoseconds(999999999)),
       "9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z", true},
      {Utc(-1, 12, 31, 23, 30, 0), "-0001-12-31T23:30:00.000000000Z", "-0001-12-31T23:30:00Z",
       false},
      {Utc(10000, 1, 1, 0, 0, 0), "10000-01-01T00:00:00.000000000Z", "10000-01-01T00:00:00Z",
       false},
      {Utc(-10000, 3, 1, 0, 0, 0), "-10000-03-01T00:00:00.000000000Z", "-10000-03-01T00:00:00Z",
       false},
  };
  for (const auto& c : cases) {
    // Adds the row's entry text to any failure below. The three checks are EXPECTs, so one wrong
    // form does not hide the others.
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(EntryTimestamp(c.instant), c.entry);
    EXPECT_EQ(TodoTimestamp(c.instant), c.todo);
    EXPECT_EQ(InFixedWidthRange(c.instant), c.fixed_width);
  }
}

TEST(TimestampTest, NowHasSubsecondResolution) {
  // Two readings a few microseconds apart that both land on a whole second
  // would mean the clock is read coarsely.
  bool fraction_seen = false;
  // One reading may land on a whole second by chance, so up to three are taken, and the loop ends
  // at the first one with a non-zero fraction.
  for (int i = 0; i < 3 && !fraction_seen; ++i) {
    const std::string text = EntryTimestamp(Now());
    // With a four-digit year, positions 0-18 hold the date and time, 19 the point, 20-28 the nine
    // fraction digits and 29 the "Z".
    fraction_seen = text.substr(20, 9) != "000000000";
  }
  EXPECT_TRUE(fraction_seen);
}

TEST(ParseOccurredAtTest, Accepts) {
  // The year limit applies to the written local date, not to the resulting instant.
  // "0000-01-01T00:30:00+01:00" is accepted and lands in year -1, and an offset of -24:60 adds 25
  // hours, carrying the last second of 9999 to 00:59:59 on 2 January 10000. Likewise +05:60 counts
  // as six hours, so 09:30 becomes 03:30 UTC.
  const struct {
    std::string text;
    std::string want;  // entry timestamp form
  } cases[] = {
      {"2026-10-18T09:30:00+07:00", "2026-10-18T02:30:00.000000000Z"},
      {"2026-10-18T09:30:00-05:00", "2026-10-18T14:30:00.000000000Z"},
      {"2026-10-18T09:30:00Z", "2026-10-18T09:30:00.000000000Z"},
      {"2026-10-18T09:30:00-00:00", "2026-10-18T09:30:00.000000000Z"},
      {"2026-10-18T09:30:00.123456789987Z", "2026-10-18T09:30:00.123456789Z"},
      {"2026-10-18T09:30:00.999999999999Z", "2026-10-18T09:30:00.999999999Z"},
      {"2026-10-18T9:30:00,5Z", "2026-10-18T09:30:00.500000000Z"},
      {"2026-10-18T09:30:00.1Z", "2026-10-18T09:30:00.100000000Z"},
      {"2026-10-18T00:00:00Z", "2026-10-18T00:00:00.000000000Z"},
      {"2026-10-18T0:00:00Z", "2026-10-18T00:00:00.000000000Z"},
      {"2026-10-18T23:59:59Z", "2026-10-18T23:59:59.000000000Z"},
      {"2026-10-18T09:30:00+24:00", "2026-10-17T09:30:00.000000000Z"},
      {"2026-10-18T09:30:00+05:60", "2026-10-18T03:30:00.000000000Z"},
      {"2024-02-29T12:00:00Z", "2024-02-29T12:00:00.000000000Z"},
      {"2000-02-29T12:00:00Z", "2000-02-29T12:00:00.000000000Z"},
      {"2026-12-31T23:30:00-01:00", "2027-01-01T00:30:00.000000000Z"},
      {"0000-01-01T00:30:00+01:00", "-0001-12-31T23:30:00.000000000Z"},
      {"9999-12-31T23:59:59.999999999-24:60", "10000-01-02T00:59:59.999999999Z"},
  };
  for (const auto& c : cases) {
    absl::StatusOr<absl::Time> instant = ParseOccurredAt(c.text);
    // Has to stop the test on failure, since the next check dereferences the result, which holds
    // no instant after an error. Rows after a refused one are then not tried.
    ASSERT_TRUE(instant.ok()) << c.text << ": " << base::Message(instant.status());
    EXPECT_EQ(EntryTimestamp(*instant), c.want) << c.text;
  }
}

TEST(ParseOccurredAtTest, Rejects) {
  // When a text has several problems, the leftmost is reported: with both letters in lower case,
  // the reason concerns the "T". Fields take a bounded number of digits, so "T123:" reads as hour
  // 12 followed by "3" where a colon belongs. A text that ends before its offset gets a different
  // reason from one with a wrong character there.
  const struct {
    // A std::string rather than a char pointer, so that the row with a trailing NUL keeps it: 20
    // visible characters plus the NUL make the explicit length 21.
    std::string text;
    std::string reason;
  } cases[] = {
      {"2026-10-18T09:30:00", "missing time zone offset"},
      {"2026-10-18T09:30:00.5", "missing time zone offset"},
      {"2026-10-18 09:30:00Z", "expected \"T\" between the date and the time"},
      {"2026-10-18t09:30:00z", "expected \"T\" between the date and the time"},
      {"2026-10-18", "expected \"T\" between the date and the time"},
      {"2026-10-18T09:30:00z", "expected \"Z\" or a +hh:mm or -hh:mm offset"},
      {"2026-10-18T09:30:00 Z", "expected \"Z\" or a +hh:mm or -hh:mm offset"},
      {"2026-02-30T00:00:00Z", "day out of range"},
      {"2026-02-29T00:00:00Z", "day out of range"},
      {"2100-02-29T00:00:00Z", "day out of range"},
      {"2026-04-31T00:00:00Z", "day out of range"},
      {"2026-10-00T00:00:00Z", "day out of range"},
      {"2026-13-01T00:00:00Z", "month out of range"},
      {"2026-00-01T00:00:00Z", "month out of range"},
      {"2026-10-18T24:00:00Z", "hour out of range"},
      {"2026-10-18T09:60:00Z", "minute out of range"},
      {"2026-10-18T23:59:60Z", "second out of range"},
      {"", "year must be four digits"},
      {"26-10-18T09:30:00Z", "year must be four digits"},
      {"+2026-10-18T09:30:00Z", "year must be four digits"},
      {"\xef\xbc\x92\xef\xbc\x90\xef\xbc\x92\xef\xbc\x96-10-18T09:30:00Z",
       "year must be four digits"},
      {"20261-10-18T09:30:00Z", "expected \"-\" after the year"},
      {"2026-1-18T09:30:00Z", "month must be two digits"},
      {"2026-10-8T09:30:00Z", "day must be two digits"},
      {"2026-10-18T:30:00Z", "hour must be one or two digits"},
      {"2026-10-18T123:00:00Z", "expected \":\" after the hour"},
      {"2026-10-18T09:3:00Z", "minute must be two digits"},
      {"2026-10-18T09:30Z", "expected \":\" after the minute"},
      {"2026-10-18T09:30:0Z", "second must be two digits"},
      {"2026-10-18T09:30:00.Z", "fraction must have at least one digit"},
      {"2026-10-18T09:30:00,Z", "fraction must have at least one digit"},
      {"2026-10-18T09:30:00+7:00", "offset hours must be two digits"},
      {"2026-10-18T09:30:00+0700", "expected \":\" in the offset"},
      {"2026-10-18T09:30:00+07", "expected \":\" in the offset"},
      {"2026-10-18T09:30:00+25:00", "offset hours out of range"},
      {"2026-10-18T09:30:00+07:61", "offset minutes out of range"},
      {"2026-10-18T09:30:00+07:0", "offset minutes must be two digits"},
      {"2026-10-18T09:30:00Z ", "unexpected text after the offset"},
      {"2026-10-18T09:30:00ZZ", "unexpected text after the offset"},
      {"2026-10-18T09:30:00+07:00:00", "unexpected text after the offset"},
      {std::string("2026-10-18T09:30:00Z\0", 21), "unexpected text after the offset"},
  };
  for (const auto& c : cases) {
    absl::StatusOr<absl::Time> instant = ParseOccurredAt(c.text);
    // The streamed message is evaluated only when the assertion fails, that is, when an instant
    // was returned, so dereferencing it here is valid.
    ASSERT_FALSE(instant.ok()) << c.text << " gave " << EntryTimestamp(*instant);
    // Compares the whole message, so the parser must return the bare reason without adding context
    // or the input text.
    EXPECT_EQ(base::Message(instant.status()), c.reason) << c.text;
  }
}

TEST(ParseDateTest, Accepts) {
  // Covers both ends of the year range and a leap day.
  const struct {
    std::string text;
    absl::CivilDay want;
  } cases[] = {
      {"2024-02-29", absl::CivilDay(2024, 2, 29)},
      {"2026-10-18", absl::CivilDay(2026, 10, 18)},
      {"0000-01-01", absl::CivilDay(0, 1, 1)},
      {"9999-12-31", absl::CivilDay(9999, 12, 31)},
  };
  for (const auto& c : cases) {
    absl::StatusOr<absl::CivilDay> day = ParseDate(c.text);
    ASSERT_TRUE(day.ok()) << c.text << ": " << base::Message(day.status());
    EXPECT_EQ(*day, c.want) << c.text;
  }
}

TEST(ParseDateTest, Rejects) {
  // Unlike ParseOccurredAt, ParseDate must use up the whole text, so a valid date followed by a
  // time is refused. 1900 is divisible by 100 but not by 400, hence no 29 February.
  const struct {
    std::string text;
    std::string reason;
  } cases[] = {
      {"2026-02-29", "day out of range"},
      {"1900-02-29", "day out of range"},
      {"2026-02-30", "day out of range"},
      {"2026-2-28", "month must be two digits"},
      {"2026-1-5", "month must be two digits"},
      {"2026-02-28x", "unexpected text after the date"},
      {"2026-02-28 ", "unexpected text after the date"},
      {"2026-02-28T00:00:00Z", "unexpected text after the date"},
      {" 2026-02-28", "year must be four digits"},
      {"", "year must be four digits"},
      {"10000-01-01", "expected \"-\" after the year"},
      {"-0001-01-01", "year must be four digits"},
      {"2026/02/28", "expected \"-\" after the year"},
      {"2026-13-01", "month out of range"},
      {"2026-02", "expected \"-\" after the month"},
      {"2026-02-", "day must be two digits"},
  };
  for (const auto& c : cases) {
    absl::StatusOr<absl::CivilDay> day = ParseDate(c.text);
    ASSERT_FALSE(day.ok()) << c.text;
    EXPECT_EQ(base::Message(day.status()), c.reason) << c.text;
  }
}

}  // namespace
}  // namespace jot::journal

namespace jot::journal {
namespace {

// The whole-second forms a page shows, and the date text ParseDate reads
// back, in a zone east and west of UTC, across a change of clocks.
TEST(ShownTimestampTest, DateUtcAndZonedTexts) {
  // Passing a name explicitly keeps JOTLINE_TIMEZONE out of the choice. This zone's offset,
  // +05:45, is not a whole number of hours, so the minutes part is tested too.
  const absl::StatusOr<Zone> kathmandu = Location("Asia/Kathmandu");
  const absl::StatusOr<Zone> new_york = Location("America/New_York");
  // Must come before the table, whose rows take the addresses of both zones' values.
  ASSERT_TRUE(kathmandu.ok() && new_york.ok());
  // The first row drops .9 of a second instead of rounding up, and 02:30 plus 5:45 gives 08:15.
  // The New York rows are one second apart around the spring change: local time goes from 01:59:59
  // at -05:00 straight to 03:00:00 at -04:00, so the offset has to be looked up for each instant.
  const struct {
    const char* instant;
    // Points into the local results above, which outlive the table.
    const Zone* zone;
    const char* utc;
    const char* zoned;
  } cases[] = {
      {"2026-10-18T02:30:00.9Z", &*kathmandu, "2026-10-18T02:30:00Z", "2026-10-18T08:15:00+05:45"},
      {"2026-03-08T06:59:59Z", &*new_york, "2026-03-08T06:59:59Z", "2026-03-08T01:59:59-05:00"},
      {"2026-03-08T07:00:00Z", &*new_york, "2026-03-08T07:00:00Z", "2026-03-08T03:00:00-04:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.instant);
    const absl::StatusOr<absl::Time> instant = ParseOccurredAt(c.instant);
    ASSERT_TRUE(instant.ok());
    EXPECT_EQ(UtcSecondText(*instant), c.utc);
    EXPECT_EQ(ZonedSecondText(*instant, *c.zone), c.zoned);
  }
  // Reading a date and writing it again must return the same text, leading zeros included, at both
  // ends of the range ParseDate takes.
  for (const char* date : {"0000-01-01", "2024-02-29", "9999-12-31"}) {
    const absl::StatusOr<absl::CivilDay> day = ParseDate(date);
    ASSERT_TRUE(day.ok()) << date;
    EXPECT_EQ(DateText(*day), date);
  }
  // Writing goes further than reading: this five-digit year is printed in full, yet ParseDate
  // refuses the same text, so the round trip holds only for years 0000-9999.
  EXPECT_EQ(DateText(absl::CivilDay(10000, 1, 1)), "10000-01-01");
}

}  // namespace
}  // namespace jot::journal
