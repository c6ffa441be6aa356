// The journal a long-lived front end (`jotline mcp`) keeps open across its
// calls: opened at the first call and kept, since an idle connection holds
// no lock and no transaction, but looked at again before every call so that
// a journal file replaced meanwhile is never written through the old
// connection, and let go when its server connection was lost, so that the
// next call connects anew.
#ifndef JOTLINE_COMMANDS_HELD_STORE_H_
#define JOTLINE_COMMANDS_HELD_STORE_H_

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "absl/status/statusor.h"
#include "commands/commands.h"
#include "journal/store.h"

namespace jot::commands {

class HeldStore {
 public:
  using Opener =
      std::function<absl::StatusOr<std::unique_ptr<journal::Store>>(const std::string& location)>;

  // `location` is the --db value (empty: JOTLINE_DB or the default
  // journal), opened by `opener`: by default as the command line opens it.
  explicit HeldStore(std::string location, Opener opener = OpenStore)
      : location_(std::move(location)), opener_(std::move(opener)) {}

  // The store for the next call. The first call opens it; later ones check
  // that the location still names the journal held (Store::CheckLocation).
  // A replaced journal (a restore renamed a snapshot over it) is closed, so
  // that SQLite lets go of the old file and of the side files beside it,
  // and the location is opened afresh. A removed one is closed too, and
  // every call fails with "journal <path> was removed while open" until a
  // file is at the path again: beginning an empty journal there would hide
  // the loss, and a restore done in two steps (remove, then move) would
  // replace it together with what was acknowledged into it. A file
  // replaced while a call runs is seen at the next call. The pointer stays
  // valid until the next Get. Not thread-safe.
  absl::StatusOr<journal::Store*> Get();

  using Call = std::function<absl::StatusOr<CommandResult>(journal::Store& store)>;

  // Runs `call` on the store of Get and returns its outcome. When the call
  // fails because the server connection was lost (journal::ConnectionLost),
  // the store is closed, so that the next call connects anew; with `retry`
  // the call then runs once more, on a new connection, and that outcome is
  // the result (the connect error when the server is still away), never a
  // third time. When Get fails, that is the result and nothing is retried:
  // a server that is down answers each call with its connect error once.
  absl::StatusOr<CommandResult> Run(bool retry, const Call& call);

 private:
  // Whether `status` says the connection of the held store was lost.
  bool Lost(const absl::Status& status) const;

  std::string location_;
  Opener opener_;
  std::unique_ptr<journal::Store> store_;  // open
  std::unique_ptr<journal::Store> gone_;   // closed; its file was removed
};

}  // namespace jot::commands

#endif  // JOTLINE_COMMANDS_HELD_STORE_H_
