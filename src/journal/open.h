// Where a journal lives and which backend holds it: the default journal,
// how a --db value chooses between a local file and a server, and opening
// it. The only file that names a backend.
#ifndef JOTLINE_JOURNAL_OPEN_H_
#define JOTLINE_JOURNAL_OPEN_H_

#include <memory>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "journal/import.h"
#include "journal/location.h"
#include "journal/store.h"

namespace jot::journal {

// The default journal: $JOTLINE_DB when non-empty (unchanged: maybe a
// relative path, maybe a server URI), else <config dir>/quillnest/log.db.
// The config dir is $XDG_CONFIG_HOME when it is absolute, else
// $HOME/.config (on macOS $HOME/Library/Application Support). Fails with a
// message naming the variable when no directory can be determined.
absl::StatusOr<std::string> DefaultPath();

// Opens the journal a --db value names: a server journal through the
// installed server backend, else the local file (see SqliteStore::Open).
// Without a server backend in this program, a server location fails with a
// message saying so. A value that was surely meant for a server but is no
// URI of kServerSchemes is refused before anything is made: one with
// another URI scheme (any letters, digits, "+", "-" or "." before "://",
// the first a letter: "POSTGRESQL://", "pgsql://"), or libpq's keyword
// form ("host=db dbname=team", at least one keyword of
// kConnectionKeywords); so is a value that starts or ends with white
// space. None of these messages shows the value, which may hold a
// password.
absl::StatusOr<std::unique_ptr<Store>> OpenStore(std::string_view location);

// Whether `status`, a failure of opening or of using the journal at
// `location`, says that its server connection was lost or could not be
// made: kUnavailable from a server journal. A local journal's kUnavailable
// (a lock held past the wait, an I/O error) is not that.
bool ConnectionLost(std::string_view location, const absl::Status& status);

// Opens the journal an import's --from names as its source, only ever
// reading it, every value it reads bounded by twice `max_value_bytes`: a
// server journal (a URI of kServerSchemes) through the installed server
// import source, else the local journal file (see SqliteImportSource::Open
// for its errors). Without a server import source in this program a server
// location fails with a message saying so; a value that looks like a
// server connection string but is no such URI is refused as OpenStore
// refuses one, before anything is opened. No message shows a server
// location: it may hold a password.
absl::StatusOr<std::unique_ptr<ImportSource>> OpenImportSource(const std::string& location,
                                                               int max_value_bytes);

// What `store` can hold beyond what every journal holds: kFile for a local
// journal file, kServer for a server journal.
TextRule TextRuleOf(const Store& store);

// The server backend a program offers, installed once at start-up by the
// program that carries it.
using ServerOpener = absl::StatusOr<std::unique_ptr<Store>> (*)(std::string_view uri);
void InstallServerBackend(ServerOpener opener);

// The server journal an import reads from, installed beside the backend.
using ServerImportOpener = absl::StatusOr<std::unique_ptr<ImportSource>> (*)(std::string_view uri,
                                                                             int max_value_bytes);
void InstallServerImportSource(ServerImportOpener opener);

}  // namespace jot::journal

#endif  // JOTLINE_JOURNAL_OPEN_H_
