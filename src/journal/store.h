// The journal database: where the file lives by default, opening it with the
// connection settings and schema every run needs, closing it, and snapshots.
#ifndef JOTLINE_JOURNAL_STORE_H_
#define JOTLINE_JOURNAL_STORE_H_

#include <memory>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "journal/sqlite.h"

namespace jot::journal {

// The default database path: $JOTLINE_DB when non-empty (unchanged, maybe
// relative), else <config dir>/quillnest/log.db. The config dir is
// $XDG_CONFIG_HOME when it is absolute, else $HOME/.config (on macOS
// $HOME/Library/Application Support). Fails with a message naming the
// variable when no directory can be determined.
absl::StatusOr<std::string> DefaultPath();

// One open database file, through exactly one SQLite connection.
class Store {
 public:
  // Makes `path` absolute (lexically, against the working directory),
  // creates missing parent directories with mode 0700, opens or creates the
  // file, sets the busy timeout and WAL mode and runs the schema script.
  // Errors from SQLite come back with SQLite's own message, unwrapped.
  static absl::StatusOr<std::unique_ptr<Store>> Open(std::string_view path);

  ~Store();  // closes the connection if Close was not called
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Closes the connection; SQLite checkpoints the log and removes the side
  // files when this was the last connection. Safe to call twice.
  absl::Status Close();

  // Writes a compacted snapshot to `destination`, which must not exist
  // (else "backup destination must not exist"); a relative path is taken
  // from the working directory. Parent directories are not created. A
  // dangling symbolic link counts as existing. Other failures are SQLite's
  // errors. REQUIRES: Close has not been called.
  absl::Status Backup(std::string_view destination);

  // The absolute path of the database file.
  const std::string& Path() const { return path_; }

  // The single connection, for the record operations of this package.
  Database& db() { return *db_; }

 private:
  Store(std::unique_ptr<Database> db, std::string path);

  std::unique_ptr<Database> db_;
  std::string path_;
};

}  // namespace jot::journal

#endif  // JOTLINE_JOURNAL_STORE_H_
