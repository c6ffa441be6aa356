// Where a journal lives and which backend holds it: the default journal,
// how a --db value chooses between a local file and a server, and opening
// it. The only file that names a backend.
#ifndef JOTLINE_JOURNAL_OPEN_H_
#define JOTLINE_JOURNAL_OPEN_H_

#include <memory>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "journal/store.h"

namespace jot::journal {

// The default journal: $JOTLINE_DB when non-empty (unchanged: maybe a
// relative path, maybe a server URI), else <config dir>/quillnest/log.db.
// The config dir is $XDG_CONFIG_HOME when it is absolute, else
// $HOME/.config (on macOS $HOME/Library/Application Support). Fails with a
// message naming the variable when no directory can be determined.
absl::StatusOr<std::string> DefaultPath();

// True when a --db or JOTLINE_DB value names a server journal: it starts
// with "postgresql://" or "postgres://". Anything else is a file path.
bool IsServerLocation(std::string_view location);

// Opens the journal a --db value names: a server journal through the
// installed server backend, else the local file (see SqliteStore::Open).
// Without a server backend in this program, a server location fails with a
// message saying so.
absl::StatusOr<std::unique_ptr<Store>> OpenStore(std::string_view location);

// The server backend a program offers, installed once at start-up by the
// program that carries it.
using ServerOpener = absl::StatusOr<std::unique_ptr<Store>> (*)(std::string_view uri);
void InstallServerBackend(ServerOpener opener);

}  // namespace jot::journal

#endif  // JOTLINE_JOURNAL_OPEN_H_
