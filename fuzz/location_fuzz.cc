// Fuzzes zone selection by name or offset. Every zone file the time library
// is asked to open is recorded through its zone-source hook, and must lie
// inside the system zone database (/usr/share/zoneinfo), by its path and by
// where its links lead. Accepted zones must give sane offsets and day
// starts; refusals must be one-line messages.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "absl/time/civil_time.h"
#include "absl/time/internal/cctz/include/cctz/zone_info_source.h"
#include "absl/time/time.h"
#include "base/quote.h"
#include "base/utf8.h"
#include "fuzz_check.h"
#include "journal/timezone.h"

namespace {

constexpr std::string_view kDatabase = "/usr/share/zoneinfo/";
std::string database_real;  // realpath of the database directory, with "/"

bool HasDotPart(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (part == "." || part == "..") return true;
    start = end + 1;
  }
  return false;
}

// Checks a path the time library is about to open.
void CheckZonePath(const std::string& name) {
  if (name.substr(0, kDatabase.size()) != kDatabase || HasDotPart(name)) {
    std::fprintf(stderr, "zone file outside the database: %s\n", name.c_str());
    std::abort();
  }
  char* real = ::realpath(name.c_str(), nullptr);
  if (real != nullptr) {
    const std::string resolved = real;
    std::free(real);
    if (resolved.substr(0, database_real.size()) != database_real) {
      std::fprintf(stderr, "zone file %s leads outside the database: %s\n", name.c_str(),
                   resolved.c_str());
      std::abort();
    }
  }
}

}  // namespace

// The time library's hook for where zone data comes from: every load passes
// through here first. Recorded, checked, then handed to the default reader.
namespace absl {
ABSL_NAMESPACE_BEGIN
namespace time_internal {
namespace cctz_extension {
namespace {
std::unique_ptr<cctz::ZoneInfoSource> CheckingFactory(
    const std::string& name,
    const std::function<std::unique_ptr<cctz::ZoneInfoSource>(const std::string&)>& fallback) {
  CheckZonePath(name);
  return fallback(name);
}
}  // namespace
ZoneInfoSourceFactory zone_info_source_factory = CheckingFactory;
}  // namespace cctz_extension
}  // namespace time_internal
ABSL_NAMESPACE_END
}  // namespace absl

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The zone for "" comes from JOTLINE_TIMEZONE, and "Local" from TZ: pin
  // both so that only the fuzzed name decides.
  ::unsetenv("JOTLINE_TIMEZONE");
  ::setenv("TZ", "UTC", 1);
  char* real = ::realpath(std::string(kDatabase).c_str(), nullptr);
  FUZZ_CHECK(real != nullptr);
  database_real = std::string(real) + "/";
  std::free(real);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const absl::StatusOr<jot::journal::Zone> zone = jot::journal::Location(input);
  if (!zone.ok()) {
    const std::string message(zone.status().message());
    // The name shows quoted first; a cause may repeat it as given, which the
    // JSON error line escapes.
    if (message == "invalid timezone offset " + jot::base::Quote(input)) return 0;
    const std::string head = "invalid timezone " + jot::base::Quote(input);
    FUZZ_CHECK(message.substr(0, head.size()) == head);
    FUZZ_CHECK(message.size() == head.size() || message.substr(head.size(), 2) == ": ");
    return 0;
  }
  FUZZ_CHECK(!zone->name().empty());
  // Offsets stay within a day and an hour either way, and each day starts
  // within that much of its UTC midnight.
  constexpr int kMaxOffset = 25 * 3600;
  for (const absl::CivilDay day : {absl::CivilDay(1900, 1, 1), absl::CivilDay(2026, 3, 8),
                                   absl::CivilDay(2026, 10, 25), absl::CivilDay(9999, 12, 31)}) {
    const absl::Time midnight_utc = absl::FromCivil(day, absl::UTCTimeZone());
    const int offset = zone->OffsetSeconds(midnight_utc);
    FUZZ_CHECK(offset >= -kMaxOffset && offset <= kMaxOffset);
    const absl::Time start = jot::journal::DayStart(day, *zone);
    FUZZ_CHECK(start - midnight_utc >= absl::Seconds(-kMaxOffset - 3600) &&
               start - midnight_utc <= absl::Seconds(kMaxOffset + 3600));
    FUZZ_CHECK(jot::journal::DayStart(day + 1, *zone) > start);
    const std::string stored = jot::journal::StoredZoneName(*zone, midnight_utc);
    FUZZ_CHECK(!stored.empty() &&
               jot::base::IsValidUtf8(stored) == jot::base::IsValidUtf8(zone->name()));
  }
  return 0;
}
