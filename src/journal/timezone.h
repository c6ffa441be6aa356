// Time zones: choosing a zone from a name (an offset, "UTC", "Local" or an
// IANA database name), the machine's local zone, the zone name an entry
// stores, and where a calendar day begins in a zone.
#ifndef JOTLINE_JOURNAL_TIMEZONE_H_
#define JOTLINE_JOURNAL_TIMEZONE_H_

#include <optional>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "absl/time/civil_time.h"
#include "absl/time/time.h"

namespace jot::journal {

// A named zone that yields a UTC offset for any instant. Cheap to copy.
// Four kinds occur: UTC, a constant offset, a zone loaded from a zone file
// (the IANA database, or a file that TZ names), and the machine's local zone,
// which is one of the others under the name the environment gives it.
class Zone {
 public:
  // UTC, named "UTC", as is Utc().
  Zone();

  // UTC, named "UTC".
  static Zone Utc();
  // A constant offset east of UTC, in seconds, under the given name.
  static Zone Fixed(std::string name, int offset_seconds);
  // A zone loaded from a zone file, under the given name.
  static Zone FromTimeZone(std::string name, absl::TimeZone time_zone);

  const std::string& name() const { return name_; }

  // The offset from UTC in force at the instant, in whole seconds (east is
  // positive).
  int OffsetSeconds(absl::Time instant) const;

  // The first instant of the calendar day in this zone: its local midnight,
  // or, when midnight does not exist that day (clocks jump forward across
  // it), the instant the day actually starts.
  absl::Time DayStart(absl::CivilDay day) const;

 private:
  Zone(std::string name, int fixed_offset, std::optional<absl::TimeZone> time_zone);

  std::string name_;
  int fixed_offset_ = 0;                     // used when time_zone_ is empty
  std::optional<absl::TimeZone> time_zone_;  // rules from a zone file
};

// The zone for a name as a caller gives it:
//   ""          the value of JOTLINE_TIMEZONE (read on every call) instead;
//               unset or empty too: the machine's local zone;
//   "+hh:mm"/"-hh:mm"  a fixed zone named by the text unchanged (hours
//               00-24, minutes 00-60);
//   "UTC"       UTC; "Local": the machine's local zone;
//   otherwise   the zone of exactly that name in the system database
//               (/usr/share/zoneinfo; TZDIR is not consulted).
// Fails with "invalid timezone offset \"<text>\"" for a malformed offset,
// and with "invalid timezone \"<text>\": <cause>" for a name that is refused
// ("invalid location name": it begins with "/" or a backslash or contains
// "..", and no file is touched) or not in the database ("unknown time zone
// <name>", also for the pseudo-names that Abseil alone would understand,
// such as "Fixed/UTC+05:00:00" or "libc:Asia/Bangkok").
absl::StatusOr<Zone> Location(std::string_view name);

// The machine's local zone, chosen from TZ on first use and kept for the
// life of the process. Never fails: a zone that cannot be loaded gives UTC.
const Zone& LocalZone();

// The choice LocalZone() makes, for a given value of TZ (nullptr: unset).
// One leading ":" is dropped first. Unset: `system_zone_file`, named
// "Local"; empty or "UTC": UTC; "/etc/localtime": that file, named "Local";
// another absolute path: that file, named by the value; anything else: the
// database zone of that name, named by the value. Whatever cannot be loaded
// gives UTC, named "UTC".
Zone LocalZoneFromTz(const char* tz_or_null,
                     const std::string& system_zone_file = "/etc/localtime");

// The text an entry keeps as its zone: for a zone named exactly "Local", the
// offset in force at the instant, cut toward zero to whole minutes, as
// "+07:00", "-04:00", "+05:30" ("+00:00" for zero); otherwise the name.
std::string StoredZoneName(const Zone& zone, absl::Time instant);

// zone.DayStart(day): the lower bound of the day; the caller takes the next
// day's start for the upper bound.
absl::Time DayStart(absl::CivilDay day, const Zone& zone);

}  // namespace jot::journal

#endif  // JOTLINE_JOURNAL_TIMEZONE_H_
