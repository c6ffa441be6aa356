// A throw-away PostgreSQL server for tests and benchmarks, and the libpq
// calls a test needs to set it up and to look inside it.
//
// The server lives in a fresh temporary directory that holds its data, its
// log and its Unix socket; it listens on no TCP port. scripts/pg-sandbox makes
// and drives it (as the user `nobody` when this process runs as root, since
// PostgreSQL refuses root), so that tests, benchmarks and a person at a shell
// all get the same server.
#ifndef JOTLINE_TESTS_SUPPORT_PG_CLUSTER_H_
#define JOTLINE_TESTS_SUPPORT_PG_CLUSTER_H_

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

struct pg_conn;

namespace jot::testing {

// Rows of a result as text, in the server's output format; NULL is nullopt.
using PgRow = std::vector<std::optional<std::string>>;
using PgRows = std::vector<PgRow>;

// One libpq connection, closed when the object goes away. Server notices
// ("... already exists, skipping") are dropped rather than printed.
class PgConnection {
 public:
  // Connects to `uri`. Fails with libpq's message when the connection fails.
  static absl::StatusOr<PgConnection> Open(const std::string& uri);

  PgConnection(PgConnection&&) noexcept;
  PgConnection& operator=(PgConnection&&) noexcept;
  ~PgConnection();

  // Runs `sql`. Without parameters it may hold several statements separated
  // by semicolons (they run as one implicit transaction unless they say
  // otherwise); with parameters it is one statement whose $1, $2, ... are
  // bound to `params` as text. Fails with the server's message and SQLSTATE,
  // "<message> (SQLSTATE <code>)", or libpq's when the connection broke.
  absl::Status Execute(std::string_view sql, const std::vector<std::string>& params = {});
  // As Execute, returning the rows of the (last) statement.
  absl::StatusOr<PgRows> Query(std::string_view sql, const std::vector<std::string>& params = {});
  // The one value of a query that returns exactly one row of one column;
  // anything else (NULL included) is an error.
  absl::StatusOr<std::string> QueryValue(std::string_view sql,
                                         const std::vector<std::string>& params = {});

  // libpq's handle, for what the calls above do not cover. Owned by this object.
  pg_conn* get() const { return conn_.get(); }

 private:
  struct Close {
    void operator()(pg_conn* conn) const;
  };
  explicit PgConnection(pg_conn* conn) : conn_(conn) {}

  std::unique_ptr<pg_conn, Close> conn_;
};

// How a server stops: kFast disconnects every client and shuts down
// cleanly; kImmediate is what a crash looks like (clients are cut off and
// the next start runs recovery).
enum class StopMode { kFast, kImmediate };

// What goes into a URI for the cluster. Everything is percent-encoded as
// needed; the socket directory is always the cluster's.
struct PgUriOptions {
  std::string database = "postgres";
  std::string user = "postgres";
  std::string password;     // empty: none in the URI
  std::string search_path;  // empty: the server's default; else sent as -csearch_path=VALUE
  // Further settings for the session, each sent as -cNAME=VALUE.
  std::vector<std::pair<std::string, std::string>> settings = {};
};

// A PostgreSQL cluster: superuser `postgres` without a password, UTF8
// encoding and C locale in every database made from template1, fsync off.
// Members of the group role `password_users` (see CreatePasswordRole) must
// give their password; every other role is let in on the socket alone.
//
// Not copyable or movable; not safe to use from several threads at once.
class PgCluster {
 public:
  PgCluster() = default;
  // Stop(); an error is dropped.
  ~PgCluster();
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  // Makes a fresh directory under $TMPDIR (or /tmp), creates a cluster there
  // and starts its server. Should this process die without stopping it, the
  // sandbox script stops the server and removes the directory within about a
  // second. Fails with the script's message, for example when no PostgreSQL
  // server programs are installed; nothing is left behind then.
  // REQUIRES: nothing started or attached.
  absl::Status Start();

  // Uses the running cluster that `scripts/pg-sandbox start DIR` made in
  // `directory` and someone else will stop. Stop then only forgets it, and
  // StopServer, StartServer and Restart are refused: other processes may be
  // using the server (they are refused on SharedPgCluster() however it came
  // about). Fails when `directory` holds no such cluster.
  // REQUIRES: nothing started or attached.
  absl::Status Attach(const std::string& directory);

  // Stops the server at once and removes the directory with everything in
  // it. Does nothing when nothing was started; for an attached cluster it
  // only forgets it. Afterwards Start may be called again.
  absl::Status Stop();

  // Stop the server and start it again on the same data and socket, for
  // tests of a server that is down or went away. StopServer fails when the
  // server is not running, StartServer when it is.
  absl::Status StopServer(StopMode mode = StopMode::kFast);
  absl::Status StartServer();
  // StopServer(mode), then StartServer().
  absl::Status Restart(StopMode mode = StopMode::kFast);

  bool started() const { return !directory_.empty(); }
  // The directory holding the data (data/), the server's log (server.log) and
  // the socket; empty when nothing is started.
  const std::string& directory() const { return directory_; }

  // A libpq URI for the server's socket:
  // postgresql://postgres@/DATABASE?host=DIRECTORY.
  std::string Uri(std::string_view database = "postgres") const;
  std::string Uri(const PgUriOptions& options) const;

  // A superuser connection to `database`.
  absl::StatusOr<PgConnection> Connect(std::string_view database = "postgres") const;
  // Execute and Query on a superuser connection to `database` opened for the
  // one call.
  absl::Status Execute(std::string_view sql, std::string_view database = "postgres") const;
  absl::StatusOr<PgRows> Query(std::string_view sql, std::string_view database = "postgres") const;

  // CREATE DATABASE name ENCODING encoding from template0 with the C
  // collation, so that any encoding the server knows works (SQL_ASCII and
  // LATIN1 for a journal that must be refused, say). Fails with the
  // server's message, for example when the database exists.
  absl::Status CreateDatabase(std::string_view name, std::string_view encoding = "UTF8") const;
  // CREATE SCHEMA name in `database`. Fails when it exists.
  absl::Status CreateSchema(std::string_view name, std::string_view database = "postgres") const;
  // A login role that must authenticate with `password` (SCRAM-SHA-256),
  // with no privileges beyond logging in and what PUBLIC has; grant more with
  // Execute. Fails when the role exists.
  absl::Status CreatePasswordRole(std::string_view name, std::string_view password) const;

 private:
  // kShared: started here, but other tests use it too.
  enum class Ownership { kOwned, kShared, kAttached };
  friend absl::StatusOr<PgCluster*> SharedPgCluster();

  absl::Status RunSandbox(std::vector<std::string> args) const;
  absl::Status RequireOwnedServer() const;

  std::string directory_;
  Ownership ownership_ = Ownership::kOwned;
  pid_t owner_pid_ = 0;  // the process that started it; a forked child never stops it
};

// The cluster every test of this process shares, each test keeping to a
// schema (ScopedPgSchema) or database of its own. Its `postgres` database
// has the pg_trgm extension in its public schema, as an administrator would
// install it for journals in per-team schemas: a journal made in a test's
// schema would otherwise put the extension there, and dropping that schema
// would drop it with every other test's search index (waiting for their
// tests' locks to do so). When JOTLINE_TEST_PG_DIR
// names a running sandbox, that one is attached: CTest starts one for the
// whole run of every test that requires the fixture `jot_pg` (see
// CMakeLists.txt), instead of one per test process. Otherwise a cluster is
// started on the first call and stopped when the process exits. A failure
// to start or attach is returned again by every later call.
//
// Tests that stop or restart a server must start a PgCluster of their own.
absl::StatusOr<PgCluster*> SharedPgCluster();

// A name no other test process will pick, for a schema, database or role:
// `prefix`, an underscore and 16 lower-case hexadecimal digits.
std::string UniquePgName(std::string_view prefix);

// A schema of its own for one test: created under a UniquePgName, dropped
// with everything in it when the object goes away.
class ScopedPgSchema {
 public:
  // Creates the schema in `database` of `cluster`, which must outlive it.
  static absl::StatusOr<ScopedPgSchema> Create(const PgCluster& cluster,
                                               std::string_view database = "postgres");

  ScopedPgSchema(ScopedPgSchema&&) noexcept;
  ScopedPgSchema& operator=(ScopedPgSchema&&) noexcept;
  ~ScopedPgSchema();

  const std::string& name() const { return name_; }
  // The superuser URI for the schema's database with search_path set to it,
  // so that unqualified tables land in the schema.
  std::string Uri() const;

 private:
  ScopedPgSchema(const PgCluster* cluster, std::string database, std::string name)
      : cluster_(cluster), database_(std::move(database)), name_(std::move(name)) {}
  void Drop();

  const PgCluster* cluster_ = nullptr;
  std::string database_;
  std::string name_;
};

}  // namespace jot::testing

#endif  // JOTLINE_TESTS_SUPPORT_PG_CLUSTER_H_
