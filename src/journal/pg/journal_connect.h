// Connecting to a server journal as every session of this program does: a
// bounded connect, the answer timeout JOTLINE_SERVER_TIMEOUT sets, UTF-8
// in and out, and the journal named without its URI's text.
#ifndef JOTLINE_JOURNAL_PG_JOURNAL_CONNECT_H_
#define JOTLINE_JOURNAL_PG_JOURNAL_CONNECT_H_

#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "journal/pg/connection.h"

namespace jot::journal {

struct JournalConnection {
  PgConnection connection;
  std::string name;  // PgUriNames::name: never a password
};

// Connects to `uri`, giving up on each host after connect_timeout (10 s
// unless the URI or PGCONNECT_TIMEOUT sets it), with application_name
// "jotline" unless the URI sets one and client_encoding UTF8 whatever it
// says. Fails, before anything is sent, with JOTLINE_SERVER_TIMEOUT's error
// when that is set but not a whole number of seconds from 1 to 86400, and
// with "connect postgresql://***: not a valid connection URI: ..." when
// libpq cannot parse the URI; then with "connect <name>: <libpq's reason>",
// the reason replaced by a fixed text when it may quote part of a password
// (PgUriNames::reasons_shown), kUnavailable when no server answered.
absl::StatusOr<JournalConnection> ConnectJournal(std::string_view uri);

}  // namespace jot::journal

#endif  // JOTLINE_JOURNAL_PG_JOURNAL_CONNECT_H_
