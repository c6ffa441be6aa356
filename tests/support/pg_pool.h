// A throw-away pgbouncer in front of a test server, for tests and
// benchmarks of a server journal reached through a connection pooler.
//
// scripts/pg-pool sets it up: it listens on a Unix socket in a directory of
// its own and on no TCP port, lets the server's roles in without a password
// (as the server's socket does), and runs as the user `nobody` when this
// process runs as root.
#ifndef JOTLINE_TESTS_SUPPORT_PG_POOL_H_
#define JOTLINE_TESTS_SUPPORT_PG_POOL_H_

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "support/pg_cluster.h"

namespace jot::testing {

// When a client's server connection goes back to the pool: after each
// transaction, or when the client disconnects.
enum class PoolMode { kTransaction, kSession };

struct PgPoolOptions {
  PoolMode mode = PoolMode::kTransaction;
  int max_client_conn = 500;  // clients the pooler takes at once
  int pool_size = 10;         // server connections per database and user
};

// Not copyable or movable; not safe to use from several threads at once.
class PgPool {
 public:
  PgPool() = default;
  // Stop(); an error is dropped.
  ~PgPool();
  PgPool(const PgPool&) = delete;
  PgPool& operator=(const PgPool&) = delete;

  // Starts a pooler in a fresh directory under $TMPDIR (or /tmp) for every
  // database of `server`, which must outlive it. Should this process die
  // without stopping it, the script stops it and removes the directory
  // within about a second. Fails with the script's message; nothing is left
  // behind then.
  // REQUIRES: nothing started; `server` started.
  absl::Status Start(const PgCluster& server, const PgPoolOptions& options = {});
  // Stops the pooler (cutting its clients off) and removes its directory.
  // Does nothing when nothing was started.
  absl::Status Stop();

  bool started() const { return !directory_.empty(); }
  const std::string& directory() const { return directory_; }

  // The URI of the server's `postgres` database through the pooler, as
  // superuser postgres; and of another database.
  const std::string& Uri() const { return uri_; }
  absl::StatusOr<std::string> Uri(std::string_view database) const;

  // A command on the pooler's console (SHOW POOLS, SHOW SERVERS, ...): its
  // rows as text.
  absl::StatusOr<PgRows> Console(std::string_view command) const;

 private:
  std::string directory_;
  std::string uri_;
  pid_t owner_pid_ = 0;  // the process that started it; a forked child never stops it
};

}  // namespace jot::testing

#endif  // JOTLINE_TESTS_SUPPORT_PG_POOL_H_
