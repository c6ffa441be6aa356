// Fuzzes the occurred_at reader against a plain reading of its documented
// form, YYYY-MM-DDThh:mm:ss[(.|,)digits](Z|+hh:mm|-hh:mm), and checks that
// every accepted instant writes out as timestamp texts that read back as
// the same instant.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "base/utf8.h"
#include "fuzz_check.h"
#include "journal/timestamp.h"

namespace {

// Each input goes through both ParseOccurredAt and Reference, a hand-written second reader, and
// the two must agree on acceptance and on the exact instant. Reference walks the text left to
// right with one shared position that Digits and Expect advance only on success, and checks field
// ranges once the whole text has been consumed. Accepted instants are then formatted both ways and
// parsed again.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads `count` digits at `*pos`; nullopt when they are not all there.
std::optional<int> Digits(std::string_view s, size_t* pos, size_t count) {
  // The subtraction is unsigned, so *pos must not be past the end of s.
  if (s.size() - *pos < count) return std::nullopt;
  int value = 0;
  for (size_t i = 0; i < count; ++i) {
    if (!IsDigit(s[*pos + i])) return std::nullopt;
    value = value * 10 + (s[*pos + i] - '0');
  }
  *pos += count;
  return value;
}

// A mismatch leaves *pos alone, so the caller can try another character at the same place.
bool Expect(std::string_view s, size_t* pos, char c) {
  if (*pos >= s.size() || s[*pos] != c) return false;
  ++*pos;
  return true;
}

// month must already be 1 to 12, because it indexes the table. Century years are leap only when
// divisible by 400: 2000 has 29 days in February, 1900 has 28.
int DaysIn(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

std::optional<absl::Time> Reference(std::string_view s) {
  size_t pos = 0;
  const auto year = Digits(s, &pos, 4);
  if (!year || !Expect(s, &pos, '-')) return std::nullopt;
  const auto month = Digits(s, &pos, 2);
  if (!month || !Expect(s, &pos, '-')) return std::nullopt;
  const auto day = Digits(s, &pos, 2);
  if (!day || !Expect(s, &pos, 'T')) return std::nullopt;
  std::optional<int> hour = Digits(s, &pos, 2);
  // One-digit hours are accepted too: in "T7:05:00" the two-digit read fails at the colon without
  // moving pos, and this one then takes the 7.
  if (!hour) hour = Digits(s, &pos, 1);
  if (!hour || !Expect(s, &pos, ':')) return std::nullopt;
  const auto minute = Digits(s, &pos, 2);
  if (!minute || !Expect(s, &pos, ':')) return std::nullopt;
  const auto second = Digits(s, &pos, 2);
  if (!second) return std::nullopt;
  int64_t nanos = 0;
  if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
    ++pos;
    size_t count = 0;
    while (pos < s.size() && IsDigit(s[pos])) {
      // Digits after the ninth are consumed but dropped, which truncates to nanoseconds and keeps
      // nanos from overflowing.
      if (count < 9) nanos = nanos * 10 + (s[pos] - '0');
      ++count;
      ++pos;
    }
    if (count == 0) return std::nullopt;
    // Scales short fractions up: ".5" leaves nanos at 5 with count 1, and eight multiplications
    // give 500000000.
    for (size_t i = count; i < 9; ++i) nanos *= 10;
  }
  int offset = 0;
  if (Expect(s, &pos, 'Z')) {
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    const bool west = s[pos] == '-';
    ++pos;
    const auto oh = Digits(s, &pos, 2);
    if (!oh || !Expect(s, &pos, ':')) return std::nullopt;
    const auto om = Digits(s, &pos, 2);
    // Both bounds are inclusive, so the largest offset is 24:60, or 90000 seconds.
    if (!om || *oh > 24 || *om > 60) return std::nullopt;
    offset = (*oh * 3600 + *om * 60) * (west ? -1 : 1);
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  // The month test must come before DaysIn. CivilSecond would normalize bad fields, turning
  // February 30 into a March date, so they are refused first.
  if (*month < 1 || *month > 12 || *day < 1 || *day > DaysIn(*year, *month)) return std::nullopt;
  if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  const absl::CivilSecond civil(*year, *month, *day, *hour, *minute, *second);
  // Local time minus offset gives UTC: 12:00+02:00 is 10:00Z.
  return absl::FromCivil(civil, absl::UTCTimeZone()) + absl::Nanoseconds(nanos) -
         absl::Seconds(offset);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const absl::StatusOr<absl::Time> parsed = jot::journal::ParseOccurredAt(input);
  const std::optional<absl::Time> want = Reference(input);
  // Printed before the check, which aborts showing only its condition.
  if (parsed.ok() != want.has_value()) {
    std::fprintf(stderr, "input %s: reader %s, reference %s\n", std::string(input).c_str(),
                 parsed.ok() ? "accepts" : std::string(parsed.status().message()).c_str(),
                 want ? "accepts" : "rejects");
  }
  FUZZ_CHECK(parsed.ok() == want.has_value());
  if (!parsed.ok()) {
    const std::string message(parsed.status().message());
    FUZZ_CHECK(!message.empty() && message.find('\n') == std::string::npos);
    FUZZ_CHECK(jot::base::IsValidUtf8(message));
    return 0;
  }
  FUZZ_CHECK(*parsed == *want);
  // The stored form has nine fraction digits, so nothing is lost; both
  // stored forms read back as the same instant inside the four-digit years.
  const std::string entry = jot::journal::EntryTimestamp(*parsed);
  const std::string todo = jot::journal::TodoTimestamp(*parsed);
  // An offset can carry the UTC year out of four digits: 9999-12-31T23:59:59-01:00 falls in year
  // 10000.
  if (jot::journal::InFixedWidthRange(*parsed)) {
    // 19 characters up to the seconds, a point, nine digits and the Z.
    FUZZ_CHECK(entry.size() == 30);
    const auto entry_back = jot::journal::ParseOccurredAt(entry);
    const auto todo_back = jot::journal::ParseOccurredAt(todo);
    FUZZ_CHECK(entry_back.ok() && *entry_back == *parsed);
    FUZZ_CHECK(todo_back.ok() && *todo_back == *parsed);
    FUZZ_CHECK(todo.size() <= entry.size() && todo.back() == 'Z');
  } else {
    FUZZ_CHECK(entry.size() != 30);
  }
  return 0;
}
