// How a --db or JOTLINE_DB value names a server journal: the URI schemes,
// and the shapes of server connection strings that are not such a URI,
// written once. Header-only and free of other dependencies, so that the
// hand-off before main can read it without pulling in a journal.
#ifndef JOTLINE_JOURNAL_LOCATION_H_
#define JOTLINE_JOURNAL_LOCATION_H_

#include <string_view>

namespace jot::journal {

// The schemes a server journal's URI starts with.
inline constexpr std::string_view kServerSchemes[] = {"postgresql://", "postgres://"};

// True when `location` starts with one of kServerSchemes. Anything else is
// a file path, unless open.h refuses it as a connection string look-alike.
inline bool IsServerLocation(std::string_view location) {
  for (std::string_view scheme : kServerSchemes) {
    if (location.starts_with(scheme)) return true;
  }
  return false;
}

// The keywords of libpq's "keyword=value" connection strings. A value made
// only of such pairs, one of them with a keyword of this list, is a
// connection string and never a file name.
inline constexpr std::string_view kConnectionKeywords[] = {
    "host",
    "hostaddr",
    "port",
    "dbname",
    "user",
    "password",
    "passfile",
    "require_auth",
    "channel_binding",
    "connect_timeout",
    "client_encoding",
    "options",
    "application_name",
    "fallback_application_name",
    "keepalives",
    "keepalives_idle",
    "keepalives_interval",
    "keepalives_count",
    "tcp_user_timeout",
    "replication",
    "gssencmode",
    "sslmode",
    "sslnegotiation",
    "requiressl",
    "sslcompression",
    "sslcert",
    "sslkey",
    "sslpassword",
    "sslcertmode",
    "sslrootcert",
    "sslcrl",
    "sslcrldir",
    "sslsni",
    "requirepeer",
    "ssl_min_protocol_version",
    "ssl_max_protocol_version",
    "krbsrvname",
    "gsslib",
    "gssdelegation",
    "service",
    "target_session_attrs",
    "load_balance_hosts",
};

}  // namespace jot::journal

#endif  // JOTLINE_JOURNAL_LOCATION_H_
