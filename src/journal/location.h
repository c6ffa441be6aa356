// How a --db or JOTLINE_DB value names a server journal: the URI schemes,
// written once. Header-only and free of other dependencies, so that the
// hand-off before main can read it without pulling in a journal.
#ifndef JOTLINE_JOURNAL_LOCATION_H_
#define JOTLINE_JOURNAL_LOCATION_H_

#include <string_view>

namespace jot::journal {

// The schemes a server journal's URI starts with.
inline constexpr std::string_view kServerSchemes[] = {"postgresql://", "postgres://"};

// True when `location` starts with one of kServerSchemes. Anything else is
// a file path.
inline bool IsServerLocation(std::string_view location) {
  for (std::string_view scheme : kServerSchemes) {
    if (location.starts_with(scheme)) return true;
  }
  return false;
}

}  // namespace jot::journal

#endif  // JOTLINE_JOURNAL_LOCATION_H_
