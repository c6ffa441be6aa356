#include "journal/timezone.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "absl/strings/str_format.h"
#include "base/fs.h"
#include "base/quote.h"
#include "base/status.h"

namespace jot::journal {
namespace {

// Zone names are looked up in the system database only. TZDIR is not
// honoured on purpose: the program's settings are its flags and its own
// variables, and a stored zone name has to mean the same zone in every run
// that reads the journal. cctz would read TZDIR for a bare name, so names are
// handed to it as absolute paths below this directory, which it opens as they
// are.
constexpr std::string_view kZoneDatabase = "/usr/share/zoneinfo";

// The system's default zone, and the TZ value that names it explicitly.
constexpr std::string_view kSystemZoneFile = "/etc/localtime";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads "+hh:mm" or "-hh:mm" (hours 00-24, minutes 00-60, both bounds
// included) as seconds east of UTC; nullopt for anything else.
std::optional<int> ParseOffsetName(std::string_view text) {
  if (text.size() != 6 || (text[0] != '+' && text[0] != '-') || !IsDigit(text[1]) ||
      !IsDigit(text[2]) || text[3] != ':' || !IsDigit(text[4]) || !IsDigit(text[5])) {
    return std::nullopt;
  }
  const int hours = (text[1] - '0') * 10 + (text[2] - '0');
  const int minutes = (text[4] - '0') * 10 + (text[5] - '0');
  if (hours > 24 || minutes > 60) return std::nullopt;
  const int seconds = hours * 3600 + minutes * 60;
  return text[0] == '-' ? -seconds : seconds;
}

// Loads the zone file at an absolute path. Only a regular file is handed to
// cctz: for a path it cannot open, cctz goes on to try other platforms'
// zone bundles (Android, Fuchsia) at fixed paths, which must not be consulted.
std::optional<absl::TimeZone> LoadZoneFile(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  absl::TimeZone time_zone;
  if (!absl::LoadTimeZone(path, &time_zone)) return std::nullopt;
  return time_zone;
}

// True when the name could be a file of the database by exactly that name:
// no NUL byte (which would cut the path short) and no empty or "." part (which
// would reach a file under a different spelling).
bool IsPlainZoneName(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  while (true) {
    const size_t end = std::min(name.find('/', start), name.size());
    const std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == ".") return false;
    if (end == name.size()) return true;
    start = end + 1;
  }
}

// True when every link on the way keeps the file inside the database. Some
// entries are links out of it ("localtime" points at /etc/localtime), and
// those would make a stored name mean another zone on another machine.
bool ResolvesInsideDatabase(std::string path) {
  const std::string inside = std::string(kZoneDatabase) + "/";
  for (int links = 0; links < 40; ++links) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return false;
    if (!S_ISLNK(info.st_mode)) {
      // The database folder itself may be a link (it is on macOS).
      static const std::string real_inside = [&] {
        char* real = ::realpath(std::string(kZoneDatabase).c_str(), nullptr);
        std::string out = real ? std::string(real) + "/" : inside;
        std::free(real);
        return out;
      }();
      char* real = ::realpath(path.c_str(), nullptr);
      if (real == nullptr) return false;
      const bool ok = std::string_view(real).substr(0, real_inside.size()) == real_inside;
      std::free(real);
      return ok;
    }
    std::string target(static_cast<size_t>(info.st_size) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size()) return false;
    target.resize(static_cast<size_t>(n));
    path = base::JoinPath(path.substr(0, path.rfind('/')), target);
    if (path.substr(0, inside.size()) != inside) return false;
  }
  return false;
}

// The database zone of exactly that name. The prefixes and pseudo-names that
// cctz understands ("libc:", "file:", "Fixed/UTC+hh:mm:ss", "UTC0",
// "localtime", POSIX rule texts) never reach it: only a name for which the
// database holds a file is loaded, and it is loaded by path.
absl::StatusOr<absl::TimeZone> LoadDatabaseZone(std::string_view name) {
  // Refused before any file access: such a name would leave the database.
  if (name.empty() || name[0] == '/' || name[0] == '\\' ||
      name.find("..") != std::string_view::npos) {
    return base::Error("invalid location name");
  }
  const std::string unknown = "unknown time zone " + std::string(name);
  if (!IsPlainZoneName(name)) return base::Error(unknown);
  const std::string path = std::string(kZoneDatabase) + "/" + std::string(name);
  if (!ResolvesInsideDatabase(path)) return base::Error(unknown);
  std::optional<absl::TimeZone> time_zone = LoadZoneFile(path);
  // A file that is no zone (zone.tab) or that cctz declines (the leap-second
  // "right/" zones) is not a zone by that name either.
  if (!time_zone) return base::Error(unknown);
  return *time_zone;
}

Zone ZoneFileOrUtc(const std::string& path, std::string name) {
  std::optional<absl::TimeZone> time_zone = LoadZoneFile(path);
  if (!time_zone) return Zone::Utc();
  return Zone::FromTimeZone(std::move(name), *time_zone);
}

}  // namespace

Zone::Zone() : Zone("UTC", 0, std::nullopt) {}

Zone::Zone(std::string name, int fixed_offset, std::optional<absl::TimeZone> time_zone)
    : name_(std::move(name)), fixed_offset_(fixed_offset), time_zone_(time_zone) {}

Zone Zone::Utc() { return Zone(); }

Zone Zone::Fixed(std::string name, int offset_seconds) {
  return Zone(std::move(name), offset_seconds, std::nullopt);
}

Zone Zone::FromTimeZone(std::string name, absl::TimeZone time_zone) {
  return Zone(std::move(name), 0, time_zone);
}

int Zone::OffsetSeconds(absl::Time instant) const {
  if (!time_zone_) return fixed_offset_;
  return time_zone_->At(instant).offset;
}

absl::Time Zone::DayStart(absl::CivilDay day) const {
  const absl::CivilSecond midnight(day);
  // Constant offsets are applied by hand: absl's fixed zones stop at 24 hours
  // and would turn +24:60 into UTC.
  if (!time_zone_) {
    return absl::FromCivil(midnight, absl::UTCTimeZone()) - absl::Seconds(fixed_offset_);
  }
  const absl::TimeZone::TimeInfo info = time_zone_->At(midnight);
  switch (info.kind) {
    case absl::TimeZone::TimeInfo::SKIPPED:
      // Clocks jumped forward across midnight (America/Santiago, Asia/Beirut
      // and America/Havana have done so): the day begins at the jump, the
      // first instant that carries this date.
      return info.trans;
    case absl::TimeZone::TimeInfo::REPEATED:
      // Clocks went back across midnight, so it happened twice: the earlier
      // one, reckoned with the offset before the change, starts the day.
    case absl::TimeZone::TimeInfo::UNIQUE:
      break;
  }
  return info.pre;
}

absl::StatusOr<Zone> Location(std::string_view name) {
  std::string text(name);
  if (text.empty()) {
    const char* fallback = std::getenv("JOTLINE_TIMEZONE");
    if (fallback == nullptr || *fallback == '\0') return LocalZone();
    text = fallback;
  }
  if (text[0] == '+' || text[0] == '-') {
    const std::optional<int> offset = ParseOffsetName(text);
    if (!offset) {
      return base::Error(absl::StrFormat("invalid timezone offset %s", base::Quote(text)));
    }
    return Zone::Fixed(text, *offset);
  }
  if (text == "UTC") return Zone::Utc();
  if (text == "Local") return LocalZone();
  absl::StatusOr<absl::TimeZone> time_zone = LoadDatabaseZone(text);
  if (!time_zone.ok()) {
    return base::Wrap(absl::StrFormat("invalid timezone %s", base::Quote(text)),
                      time_zone.status());
  }
  return Zone::FromTimeZone(text, *time_zone);
}

const Zone& LocalZone() {
  static const Zone* const local = new Zone(LocalZoneFromTz(std::getenv("TZ")));
  return *local;
}

Zone LocalZoneFromTz(const char* tz_or_null, const std::string& system_zone_file) {
  if (tz_or_null == nullptr) return ZoneFileOrUtc(system_zone_file, "Local");
  std::string_view value = tz_or_null;
  if (!value.empty() && value[0] == ':') value.remove_prefix(1);
  if (value.empty() || value == "UTC") return Zone::Utc();
  if (value == kSystemZoneFile) return ZoneFileOrUtc(std::string(value), "Local");
  // The one file read outside the database: the user named it.
  if (value[0] == '/') return ZoneFileOrUtc(std::string(value), std::string(value));
  absl::StatusOr<absl::TimeZone> time_zone = LoadDatabaseZone(value);
  if (!time_zone.ok()) return Zone::Utc();
  return Zone::FromTimeZone(std::string(value), *time_zone);
}

std::string StoredZoneName(const Zone& zone, absl::Time instant) {
  if (zone.name() != "Local") return zone.name();
  // Integer division cuts toward zero, dropping the seconds of historical
  // offsets such as Amsterdam's +00:19:32.
  const int minutes = zone.OffsetSeconds(instant) / 60;
  const int magnitude = minutes < 0 ? -minutes : minutes;
  return absl::StrFormat("%c%02d:%02d", minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

absl::Time DayStart(absl::CivilDay day, const Zone& zone) { return zone.DayStart(day); }

}  // namespace jot::journal
