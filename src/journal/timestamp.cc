/*
 * Turns instants and civil days into text, and strict date or date-time text back into them. The
 * writers work from UTC civil fields; the one that takes a zone first shifts the instant by that
 * zone's offset. Both parsers move a single cursor from left to right and share the date step, so
 * the first part that does not fit decides the error and nothing after it is examined. Each then
 * insists that the text ends where its format ends. No state outlives a call.
 */
#include "journal/timestamp.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/strings/str_format.h"
#include "base/status.h"

namespace jot::journal {
namespace {

// A UTC instant split into its civil second and the nanoseconds past it.
struct UtcParts {
  absl::CivilSecond civil;
  int64_t nanos;
};

UtcParts SplitUtc(absl::Time instant) {
  const absl::TimeZone utc = absl::UTCTimeZone();
  // The civil second is the floor, so the remainder is in [0, 1s) even
  // before 1970.
  const absl::CivilSecond civil = absl::ToCivilSecond(instant, utc);
  // Half a second before 1970 splits into 1969-12-31 23:59:59 and 500000000, so the fraction
  // always counts forward from the printed second.
  return {civil, absl::ToInt64Nanoseconds(instant - absl::FromCivil(civil, utc))};
}

// "YYYY-MM-DDTHH:MM:SS" with a year of at least four digits, signed when
// negative.
std::string SecondText(const absl::CivilSecond& civil) {
  const int64_t year = civil.year();
  // The sign is printed apart from the digits because a width of four would count it: year -5
  // gives "-0005", where %04d alone would give "-005".
  return absl::StrFormat("%s%04d-%02d-%02dT%02d:%02d:%02d", year < 0 ? "-" : "",
                         year < 0 ? -year : year, civil.month(), civil.day(), civil.hour(),
                         civil.minute(), civil.second());
}

// A cursor over strict input text. Every read either consumes what it
// wants or nothing.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ == text_.size(); }
  bool PeekDigit() const { return pos_ < text_.size() && IsDigit(text_[pos_]); }
  bool Peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

  bool Consume(char c) {
    if (!Peek(c)) return false;
    ++pos_;
    return true;
  }

  // Takes the next character unchecked, so a successful Peek or PeekDigit must come first.
  char Next() { return text_[pos_++]; }

  // Exactly `count` decimal digits as a number.
  std::optional<int> Digits(int count) {
    // The subtraction cannot wrap, since the position never passes the end of the text.
    if (text_.size() - pos_ < static_cast<size_t>(count)) return std::nullopt;
    int value = 0;
    for (int i = 0; i < count; ++i) {
      const char c = text_[pos_ + i];
      if (!IsDigit(c)) return std::nullopt;
      value = value * 10 + (c - '0');
    }
    // The position moves only after every digit has been accepted, so a failed read leaves the
    // cursor where it was.
    pos_ += count;
    return value;
  }

 private:
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  std::string_view text_;
  size_t pos_ = 0;
};

// YYYY-MM-DD: a four-digit year, a month 01-12 and a day that exists.
absl::StatusOr<absl::CivilDay> ReadDate(Reader& in) {
  const std::optional<int> year = in.Digits(4);
  if (!year) return base::Error("year must be four digits");
  if (!in.Consume('-')) return base::Error("expected \"-\" after the year");
  const std::optional<int> month = in.Digits(2);
  if (!month) return base::Error("month must be two digits");
  if (*month < 1 || *month > 12) return base::Error("month out of range");
  if (!in.Consume('-')) return base::Error("expected \"-\" after the month");
  const std::optional<int> day = in.Digits(2);
  if (!day) return base::Error("day must be two digits");
  // Civil days normalise: 2026-02-30 would become 2026-03-02.
  const absl::CivilDay civil(*year, *month, *day);
  if (*day < 1 || civil.month() != *month || civil.day() != *day) {
    return base::Error("day out of range");
  }
  return civil;
}

}  // namespace

absl::Time Now() { return absl::Now(); }

// Always writes nine fraction digits, so texts of years 0 to 9999 have equal length and their byte
// order is time order.
std::string EntryTimestamp(absl::Time instant) {
  const UtcParts parts = SplitUtc(instant);
  return absl::StrFormat("%s.%09dZ", SecondText(parts.civil), parts.nanos);
}

std::string TodoTimestamp(absl::Time instant) {
  const UtcParts parts = SplitUtc(instant);
  std::string text = SecondText(parts.civil);
  if (parts.nanos != 0) {
    std::string fraction = absl::StrFormat("%09d", parts.nanos);
    // Drops trailing zeros: 120000000 becomes ".12". A non-zero digit is sure to exist here
    // because whole seconds skip this branch.
    fraction.erase(fraction.find_last_not_of('0') + 1);
    text += "." + fraction;
  }
  return text + "Z";
}

// The year is judged in UTC, the form in which timestamps are written. Outside 0 to 9999 a sign or
// a fifth digit would change the width.
bool InFixedWidthRange(absl::Time instant) {
  const int64_t year = SplitUtc(instant).civil.year();
  return year >= 0 && year <= 9999;
}

absl::StatusOr<absl::Time> ParseOccurredAt(std::string_view text) {
  Reader in(text);
  JOT_ASSIGN_OR_RETURN(const absl::CivilDay day, ReadDate(in));
  if (!in.Consume('T')) return base::Error("expected \"T\" between the date and the time");

  // The hour alone may have one digit.
  if (!in.PeekDigit()) return base::Error("hour must be one or two digits");
  int hour = in.Next() - '0';
  // At most two digits are taken, so "7:05" reads as hour 7, while "123:00" fails at the missing
  // colon.
  if (in.PeekDigit()) hour = hour * 10 + (in.Next() - '0');
  if (hour > 23) return base::Error("hour out of range");
  if (!in.Consume(':')) return base::Error("expected \":\" after the hour");
  const std::optional<int> minute = in.Digits(2);
  if (!minute) return base::Error("minute must be two digits");
  if (*minute > 59) return base::Error("minute out of range");
  if (!in.Consume(':')) return base::Error("expected \":\" after the minute");
  const std::optional<int> second = in.Digits(2);
  if (!second) return base::Error("second must be two digits");
  if (*second > 59) return base::Error("second out of range");

  // Digits past the ninth are dropped, not rounded.
  int64_t nanos = 0;
  if (in.Consume('.') || in.Consume(',')) {
    if (!in.PeekDigit()) return base::Error("fraction must have at least one digit");
    int digits = 0;
    // Digits beyond nine are still consumed, so that the offset is read next, but not added, which
    // keeps the value below one second.
    while (in.PeekDigit()) {
      const char c = in.Next();
      if (digits < 9) {
        nanos = nanos * 10 + (c - '0');
        ++digits;
      }
    }
    // Scales a short fraction to nanoseconds: ".5" arrives as 5 with one digit and becomes
    // 500000000.
    for (; digits < 9; ++digits) nanos *= 10;
  }

  int offset_seconds = 0;
  if (in.AtEnd()) return base::Error("missing time zone offset");
  if (!in.Consume('Z')) {
    // Only peeks, leaving the sign in place to be read as the direction below.
    if (!in.Peek('+') && !in.Peek('-')) {
      return base::Error("expected \"Z\" or a +hh:mm or -hh:mm offset");
    }
    const bool west = in.Next() == '-';
    const std::optional<int> offset_hours = in.Digits(2);
    if (!offset_hours) return base::Error("offset hours must be two digits");
    if (*offset_hours > 24) return base::Error("offset hours out of range");
    if (!in.Consume(':')) return base::Error("expected \":\" in the offset");
    const std::optional<int> offset_minutes = in.Digits(2);
    if (!offset_minutes) return base::Error("offset minutes must be two digits");
    if (*offset_minutes > 60) return base::Error("offset minutes out of range");
    offset_seconds = *offset_hours * 3600 + *offset_minutes * 60;
    if (west) offset_seconds = -offset_seconds;
  }
  if (!in.AtEnd()) return base::Error("unexpected text after the offset");

  const absl::CivilSecond civil(day.year(), day.month(), day.day(), hour, *minute, *second);
  // Subtracting the offset turns local time into UTC: 12:00 at +05:30 is 06:30Z. This can carry a
  // four-digit year out of range, as 0000-01-01T00:00:00+01:00 falls in year -1; that is not
  // refused here.
  return absl::FromCivil(civil, absl::UTCTimeZone()) + absl::Nanoseconds(nanos) -
         absl::Seconds(offset_seconds);
}

absl::StatusOr<absl::CivilDay> ParseDate(std::string_view text) {
  Reader in(text);
  JOT_ASSIGN_OR_RETURN(const absl::CivilDay day, ReadDate(in));
  if (!in.AtEnd()) return base::Error("unexpected text after the date");
  return day;
}

std::string DateText(absl::CivilDay day) {
  return absl::StrFormat("%04d-%02d-%02d", day.year(), day.month(), day.day());
}

// Any fraction is cut off, not rounded, so 23:59:59.9 stays on the same day.
std::string UtcSecondText(absl::Time instant) {
  const absl::CivilSecond utc = absl::ToCivilSecond(instant, absl::UTCTimeZone());
  return absl::StrFormat("%04d-%02d-%02dT%02d:%02d:%02dZ", utc.year(), utc.month(), utc.day(),
                         utc.hour(), utc.minute(), utc.second());
}

std::string ZonedSecondText(absl::Time instant, const Zone& zone) {
  const int offset = zone.OffsetSeconds(instant);
  // Reading the shifted instant as UTC yields the zone's local fields.
  const absl::CivilSecond local =
      absl::ToCivilSecond(instant + absl::Seconds(offset), absl::UTCTimeZone());
  // Splitting the magnitude keeps the sign out of both parts: -12600 gives 210 minutes, printed as
  // "-03:30".
  const int minutes = (offset < 0 ? -offset : offset) / 60;
  return absl::StrFormat("%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", local.year(), local.month(),
                         local.day(), local.hour(), local.minute(), local.second(),
                         offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

}  // namespace jot::journal
