// The text forms of instants and dates that the journal stores, reads and
// shows: the fixed-width entry timestamp, the trimmed todo timestamp, the
// strict occurred_at input form, the YYYY-MM-DD date text, and the whole-second
// forms a page shows.
#ifndef JOTLINE_JOURNAL_TIMESTAMP_H_
#define JOTLINE_JOURNAL_TIMESTAMP_H_

#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "journal/timezone.h"

namespace jot::journal {

// The current instant from the system clock, at full resolution.
absl::Time Now();

// The instant in UTC as YYYY-MM-DDTHH:MM:SS.NNNNNNNNNZ, always nine fraction
// digits, so that for years 0000-9999 (30 characters) byte order is time
// order. Other years are written with a sign or a fifth digit
// ("-0001-12-31T23:30:00.000000000Z", "10000-01-01T00:00:00.000000000Z").
// REQUIRES: the instant is finite.
std::string EntryTimestamp(absl::Time instant);

// The instant in UTC as YYYY-MM-DDTHH:MM:SS[.fraction]Z, the fraction
// trimmed of trailing zeros and left out, point and all, for a whole second.
// REQUIRES: the instant is finite.
std::string TodoTimestamp(absl::Time instant);

// True when EntryTimestamp(instant) has a four-digit year (0000-9999), that
// is, when its text sorts among the stored texts by time.
bool InFixedWidthRange(absl::Time instant);

// The day as YYYY-MM-DD (the form ParseDate reads; years outside 0000-9999
// keep their digits and sign).
std::string DateText(absl::CivilDay day);

// The instant in UTC to the whole second: YYYY-MM-DDTHH:MM:SSZ.
std::string UtcSecondText(absl::Time instant);

// The instant's local time in `zone` to the whole second, with the zone's
// offset at that instant: 2026-10-18T16:30:05+07:00.
std::string ZonedSecondText(absl::Time instant, const Zone& zone);

// Reads an occurred_at text: YYYY-MM-DDThh:mm:ss, an optional "." or ","
// fraction of one or more digits (truncated after nine), then "Z" or
// +hh:mm / -hh:mm (hours 00-24, minutes 00-60). Upper-case "T" and "Z"
// only; the hour may be a single digit; the day must exist; seconds 00-59;
// nothing may follow. Fails with a short reason ("month out of range"); the
// caller puts it after its own context.
absl::StatusOr<absl::Time> ParseOccurredAt(std::string_view text);

// Reads a date text: exactly YYYY-MM-DD, year 0000-9999, month 01-12, a day
// that exists in that month. Fails with a short reason ("day out of range");
// the caller puts it after its own context.
absl::StatusOr<absl::CivilDay> ParseDate(std::string_view text);

}  // namespace jot::journal

#endif  // JOTLINE_JOURNAL_TIMESTAMP_H_
