/*
 * Runs PostgreSQL clusters for tests through the pg-sandbox script and talks to them over libpq.
 * PgCluster starts a cluster or attaches to one, builds URIs from its directory and opens a new
 * PgConnection for each statement it is asked to run; PgConnection turns libpq results into rows
 * or a status. The ownership recorded at the start decides who may stop the server, and the
 * recorded process ID keeps a forked child from doing so. SharedPgCluster gives the whole process
 * one cluster, in which ScopedPgSchema creates a schema and drops it while the cluster is still
 * started.
 */
#include "support/pg_cluster.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "absl/strings/str_cat.h"
#include "base/process.h"
#include "base/random.h"
#include "base/status.h"

#ifndef JOTLINE_PG_SANDBOX
#error "JOTLINE_PG_SANDBOX must name scripts/pg-sandbox"
#endif

namespace jot::testing {
namespace {

// The group role whose members the sandbox's pg_hba.conf asks for a password.
constexpr std::string_view kPasswordGroup = "password_users";

std::string TrimTrailingNewlines(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Percent-encodes all but the unreserved characters of RFC 3986 (and "/" when
// asked: a socket directory reads better with its slashes, and libpq takes
// them as they are in a query value).
enum class Slashes { kEncode, kKeep };
// A byte outside the unreserved set becomes "%" and two hex digits: a space, 0x20, gives "%20",
// and an encoded slash, 0x2F, gives "%2F".
std::string PercentEncode(std::string_view text, Slashes slashes = Slashes::kEncode) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // Plain char may be signed; without the cast a UTF-8 byte of 0x80 or more could be negative
    // and index kHex out of bounds.
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' ||
                            c == '~' || (c == '/' && slashes == Slashes::kKeep);
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

struct ClearResult {
  void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ClearResult>;

// The text is copied out of the connection, so the status stays valid after PQfinish; call this
// before the connection is closed or used again.
absl::Status ConnectionError(pg_conn* conn) {
  return base::Error(TrimTrailingNewlines(PQerrorMessage(conn)));
}

// Runs `sql` and returns its (last) result, or the error it ended with.
absl::StatusOr<Result> Run(pg_conn* conn, std::string_view sql,
                           const std::vector<std::string>& params) {
  const std::string text(sql);
  Result result;
  // PQexec accepts several statements in one string, which CreatePasswordRole relies on, while
  // PQexecParams takes a single one. A call with parameters must therefore hold one statement.
  if (params.empty()) {
    result.reset(PQexec(conn, text.c_str()));
  } else {
    // These pointers borrow from params, which outlives the call. The values go as NUL-terminated
    // text with their types left to the server, so SQL NULL cannot be passed this way.
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const std::string& param : params) values.push_back(param.c_str());
    result.reset(PQexecParams(conn, text.c_str(), static_cast<int>(values.size()), nullptr,
                              values.data(), nullptr, nullptr, 0));
  }
  // Without a result object, as when memory ran out or the command could not be sent, the reason
  // is held by the connection.
  if (result == nullptr) return ConnectionError(conn);
  switch (PQresultStatus(result.get())) {
    case PGRES_COMMAND_OK:
    case PGRES_TUPLES_OK:
    case PGRES_EMPTY_QUERY:
      return result;
    default:
      break;
  }
  const char* message = PQresultErrorField(result.get(), PG_DIAG_MESSAGE_PRIMARY);
  const char* sqlstate = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
  if (message == nullptr) return ConnectionError(conn);
  return base::Error(absl::StrCat(message, " (SQLSTATE ", sqlstate ? sqlstate : "?", ")"));
}

// Reads the code back from the suffix that Run appends, as in "... (SQLSTATE 42710)", so the two
// formats have to change together. An error without that suffix, such as a lost connection,
// matches no code.
bool HasSqlState(const absl::Status& status, std::string_view code) {
  return base::Message(status).ends_with("(SQLSTATE " + std::string(code) + ")");
}

// An identifier or literal quoted by libpq for this connection's encoding.
enum class Quote { kIdentifier, kLiteral };
absl::StatusOr<std::string> Quoted(pg_conn* conn, std::string_view text, Quote kind) {
  char* quoted = kind == Quote::kIdentifier ? PQescapeIdentifier(conn, text.data(), text.size())
                                            : PQescapeLiteral(conn, text.data(), text.size());
  if (quoted == nullptr) return ConnectionError(conn);
  std::string out(quoted);
  // The buffer was allocated by libpq and has to go back through PQfreemem, after the copy is
  // made.
  PQfreemem(quoted);
  return out;
}

}  // namespace

// --- PgConnection ---

void PgConnection::Close::operator()(pg_conn* conn) const { PQfinish(conn); }

absl::StatusOr<PgConnection> PgConnection::Open(const std::string& uri) {
  // The handle is wrapped before any check because a failed PQconnectdb usually still returns an
  // object, which must be finished too; its error text is copied before the wrapper closes it.
  PgConnection connection(PQconnectdb(uri.c_str()));
  if (connection.get() == nullptr) return base::Error("libpq could not allocate a connection");
  if (PQstatus(connection.get()) != CONNECTION_OK) return ConnectionError(connection.get());
  // By default libpq prints notices to standard error; this drops them, such as the one CREATE
  // EXTENSION IF NOT EXISTS raises when the extension is there already.
  PQsetNoticeProcessor(
      connection.get(), [](void*, const char*) {}, nullptr);
  return connection;
}

PgConnection::PgConnection(PgConnection&&) noexcept = default;
PgConnection& PgConnection::operator=(PgConnection&&) noexcept = default;
PgConnection::~PgConnection() = default;

absl::Status PgConnection::Execute(std::string_view sql, const std::vector<std::string>& params) {
  return Run(get(), sql, params).status();
}

absl::StatusOr<PgRows> PgConnection::Query(std::string_view sql,
                                           const std::vector<std::string>& params) {
  JOT_ASSIGN_OR_RETURN(Result result, Run(get(), sql, params));
  PgRows rows(static_cast<size_t>(PQntuples(result.get())));
  const int columns = PQnfields(result.get());
  for (size_t row = 0; row < rows.size(); ++row) {
    const int r = static_cast<int>(row);
    rows[row].reserve(static_cast<size_t>(columns));
    for (int column = 0; column < columns; ++column) {
      // PQgetvalue gives an empty string for NULL as well, so this test is what keeps nullopt and
      // "" apart in the rows.
      if (PQgetisnull(result.get(), r, column)) {
        rows[row].emplace_back(std::nullopt);
      } else {
        rows[row].emplace_back(
            std::string(PQgetvalue(result.get(), r, column),
                        static_cast<size_t>(PQgetlength(result.get(), r, column))));
      }
    }
  }
  return rows;
}

absl::StatusOr<std::string> PgConnection::QueryValue(std::string_view sql,
                                                     const std::vector<std::string>& params) {
  JOT_ASSIGN_OR_RETURN(PgRows rows, Query(sql, params));
  // Anything but one row of one column is an error: an empty result reads "got 0 rows of 0
  // columns", whatever columns the query named, since there is no first row to measure.
  if (rows.size() != 1 || rows[0].size() != 1) {
    return base::Error(absl::StrCat("expected one value, got ", rows.size(), " rows of ",
                                    rows.empty() ? 0 : rows[0].size(), " columns"));
  }
  if (!rows[0][0].has_value()) return base::Error("expected one value, got NULL");
  return *std::move(rows[0][0]);
}

// --- PgCluster ---

PgCluster::~PgCluster() { Stop().IgnoreError(); }

// The script's exit code decides the outcome and its standard error becomes the error message.
// When it fails without a word, the message is made from the signal or the exit code, as in
// "pg-sandbox exited with 3".
absl::Status PgCluster::RunSandbox(std::vector<std::string> args) const {
  base::ProcessOptions options;
  options.argv = {JOTLINE_PG_SANDBOX};
  options.argv.insert(options.argv.end(), std::make_move_iterator(args.begin()),
                      std::make_move_iterator(args.end()));
  options.capture_stderr = true;
  JOT_ASSIGN_OR_RETURN(base::ProcessResult result, base::RunProcess(options));
  if (result.exit_code == 0) return absl::OkStatus();
  std::string message = TrimTrailingNewlines(std::move(result.stderr_data));
  if (message.empty()) {
    message = result.signal != 0 ? absl::StrCat("pg-sandbox ended by signal ", result.signal)
                                 : absl::StrCat("pg-sandbox exited with ", result.exit_code);
  }
  return base::Error(message);
}

absl::Status PgCluster::Start() {
  if (started()) return base::Error("the cluster is already started");
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/jotline-pg-XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, so from here on pattern is the real
  // path.
  if (::mkdtemp(pattern.data()) == nullptr) return base::ErrnoError("mkdtemp", pattern, errno);
  std::error_code ec;
  std::string directory = std::filesystem::canonical(pattern, ec).string();
  if (ec) directory = pattern;

  // --with-parent: the script's parent is this process, and a test process
  // that crashes or is killed by a time-out must not leave a server behind.
  absl::Status status = RunSandbox({"start", "--with-parent", directory});
  // A failed start may have left a server or files behind, so both are cleared away. Errors of
  // that cleanup are ignored in favour of the first one, and the members keep their old values
  // because they are set after success.
  if (!status.ok()) {
    RunSandbox({"stop", directory}).IgnoreError();
    std::filesystem::remove_all(directory, ec);
    return status;
  }
  directory_ = std::move(directory);
  ownership_ = Ownership::kOwned;
  owner_pid_ = ::getpid();
  return absl::OkStatus();
}

// Unlike Start, this fails when the path cannot be resolved, since the directory has to exist
// already. The "uri" command serves as a check that the script accepts the directory; what it
// prints is not used.
absl::Status PgCluster::Attach(const std::string& directory) {
  if (started()) return base::Error("the cluster is already started");
  std::error_code ec;
  std::string real = std::filesystem::canonical(directory, ec).string();
  if (ec) return base::Error(absl::StrCat(directory, ": ", ec.message()));
  JOT_RETURN_IF_ERROR(RunSandbox({"uri", real}));
  directory_ = std::move(real);
  ownership_ = Ownership::kAttached;
  owner_pid_ = ::getpid();
  return absl::OkStatus();
}

// The directory is forgotten before the script runs, so a failing stop does not keep it. A kShared
// cluster is stopped here like an owned one, because this process started it; an attached one is
// just let go.
absl::Status PgCluster::Stop() {
  if (!started()) return absl::OkStatus();
  const std::string directory = std::exchange(directory_, "");
  // A forked child (a death test, say) shares the object but not the server.
  if (ownership_ == Ownership::kAttached || ::getpid() != owner_pid_) return absl::OkStatus();
  return RunSandbox({"stop", directory});
}

// Refuses kShared as well as kAttached: this process will stop a shared cluster at exit, but until
// then its other tests may be connected to it.
absl::Status PgCluster::RequireOwnedServer() const {
  if (!started()) return base::Error("the cluster is not started");
  if (ownership_ != Ownership::kOwned) {
    return base::Error(
        "the shared cluster serves other tests too; start a PgCluster of your own "
        "to stop or restart a server");
  }
  return absl::OkStatus();
}

// Stops the server but keeps directory_, so StartServer can bring it back in the same place and
// URIs handed out earlier still point to it.
absl::Status PgCluster::StopServer(StopMode mode) {
  JOT_RETURN_IF_ERROR(RequireOwnedServer());
  if (mode == StopMode::kImmediate) return RunSandbox({"stop-server", "--immediate", directory_});
  return RunSandbox({"stop-server", directory_});
}

absl::Status PgCluster::StartServer() {
  JOT_RETURN_IF_ERROR(RequireOwnedServer());
  return RunSandbox({"start-server", directory_});
}

absl::Status PgCluster::Restart(StopMode mode) {
  JOT_RETURN_IF_ERROR(RequireOwnedServer());
  if (mode == StopMode::kImmediate) return RunSandbox({"restart", "--immediate", directory_});
  return RunSandbox({"restart", directory_});
}

std::string PgCluster::Uri(std::string_view database) const {
  PgUriOptions options;
  options.database = std::string(database);
  return Uri(options);
}

std::string PgCluster::Uri(const PgUriOptions& options) const {
  std::string uri = "postgresql://" + PercentEncode(options.user);
  if (!options.password.empty()) uri += ":" + PercentEncode(options.password);
  uri +=
      "@/" + PercentEncode(options.database) + "?host=" + PercentEncode(directory_, Slashes::kKeep);
  std::vector<std::pair<std::string, std::string>> settings = options.settings;
  if (!options.search_path.empty()) {
    settings.insert(settings.begin(), {"search_path", options.search_path});
  }
  std::string value;
  for (const auto& [name, setting] : settings) {
    if (!value.empty()) value += ' ';
    value += "-c" + name + "=";
    // libpq splits `options` at spaces and takes a backslash as an escape.
    for (const char c : setting) {
      if (c == ' ' || c == '\\') value += '\\';
      value += c;
    }
  }
  if (!value.empty()) uri += "&options=" + PercentEncode(value);
  return uri;
}

absl::StatusOr<PgConnection> PgCluster::Connect(std::string_view database) const {
  if (!started()) return base::Error("the cluster is not started");
  return PgConnection::Open(Uri(database));
}

// Each call has a connection of its own, so a SET, a temporary table or an open transaction does
// not carry over to the next call. Use Connect and keep the PgConnection for that.
absl::Status PgCluster::Execute(std::string_view sql, std::string_view database) const {
  JOT_ASSIGN_OR_RETURN(PgConnection connection, Connect(database));
  return connection.Execute(sql);
}

absl::StatusOr<PgRows> PgCluster::Query(std::string_view sql, std::string_view database) const {
  JOT_ASSIGN_OR_RETURN(PgConnection connection, Connect(database));
  return connection.Query(sql);
}

// CREATE DATABASE takes no bound parameters, so the name and the encoding are quoted into the
// text, one as an identifier and the other as a literal.
absl::Status PgCluster::CreateDatabase(std::string_view name, std::string_view encoding) const {
  JOT_ASSIGN_OR_RETURN(PgConnection connection, Connect());
  JOT_ASSIGN_OR_RETURN(const std::string quoted_name,
                       Quoted(connection.get(), name, Quote::kIdentifier));
  JOT_ASSIGN_OR_RETURN(const std::string quoted_encoding,
                       Quoted(connection.get(), encoding, Quote::kLiteral));
  // template1's encoding and locale would bind the new database to them;
  // template0 takes any encoding with the C locale.
  return connection.Execute(absl::StrCat("CREATE DATABASE ", quoted_name, " ENCODING ",
                                         quoted_encoding,
                                         " TEMPLATE template0 LC_COLLATE 'C' LC_CTYPE 'C'"));
}

absl::Status PgCluster::CreateSchema(std::string_view name, std::string_view database) const {
  JOT_ASSIGN_OR_RETURN(PgConnection connection, Connect(database));
  JOT_ASSIGN_OR_RETURN(const std::string quoted,
                       Quoted(connection.get(), name, Quote::kIdentifier));
  return connection.Execute("CREATE SCHEMA " + quoted);
}

absl::Status PgCluster::CreatePasswordRole(std::string_view name, std::string_view password) const {
  JOT_ASSIGN_OR_RETURN(PgConnection connection, Connect());
  JOT_ASSIGN_OR_RETURN(const std::string group,
                       Quoted(connection.get(), kPasswordGroup, Quote::kIdentifier));
  // Processes sharing the cluster may create the group at the same moment:
  // whoever loses finds it made (42710 duplicate_object, or 23505 when the
  // catalog's unique index caught the race).
  absl::Status made = connection.Execute("CREATE ROLE " + group + " NOLOGIN");
  // The failed CREATE ROLE ran outside a transaction block, so the same connection can go on with
  // the statements below.
  if (!made.ok() && !HasSqlState(made, "42710") && !HasSqlState(made, "23505")) return made;
  JOT_ASSIGN_OR_RETURN(const std::string quoted_name,
                       Quoted(connection.get(), name, Quote::kIdentifier));
  JOT_ASSIGN_OR_RETURN(const std::string quoted_password,
                       Quoted(connection.get(), password, Quote::kLiteral));
  // Both statements go in one PQexec call on one session, so the encryption setting is in force
  // when the server hashes the password. Membership of the group is what makes the sandbox ask
  // this role for it.
  return connection.Execute(absl::StrCat("SET password_encryption = 'scram-sha-256'; CREATE ROLE ",
                                         quoted_name, " LOGIN PASSWORD ", quoted_password,
                                         " IN ROLE ", group));
}

// --- Sharing ---

absl::StatusOr<PgCluster*> SharedPgCluster() {
  struct Shared {
    Shared() {
      const char* directory = std::getenv("JOTLINE_TEST_PG_DIR");
      if (directory && *directory) {
        status = cluster.Attach(directory);
      } else {
        status = cluster.Start();
        // Changed after Start has succeeded, so tests cannot stop or restart the server through
        // this object, while Stop at exit still ends it.
        if (status.ok()) cluster.ownership_ = PgCluster::Ownership::kShared;
      }
      // Test processes start together: all but one may find the catalog
      // row taken under them (23505) and try again. Without the extension
      // on the machine the journals go without their search index.
      for (int attempt = 0; status.ok() && attempt < 5; ++attempt) {
        if (cluster.Execute("CREATE EXTENSION IF NOT EXISTS pg_trgm SCHEMA public").ok()) break;
      }
    }
    PgCluster cluster;
    absl::Status status;
  };
  // Destroyed, and so stopped, when the process exits.
  static Shared shared;
  if (!shared.status.ok()) return shared.status;
  return &shared.cluster;
}

// Eight random bytes give 16 hex digits, a byte 0x3A becoming "3a", so the prefix "test" yields a
// name of 21 characters, well under PostgreSQL's usual limit of 63 bytes.
std::string UniquePgName(std::string_view prefix) {
  unsigned char bytes[8];
  // The return type has no room for an error, and going on with unset bytes could produce a name
  // that is not unique.
  if (!base::SecureRandomBytes(bytes, sizeof bytes).ok()) std::abort();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name(prefix);
  name += '_';
  for (const unsigned char byte : bytes) {
    name += kHex[byte >> 4];
    name += kHex[byte & 0xF];
  }
  return name;
}

// The schema keeps a pointer to the cluster, which therefore has to outlive it.
absl::StatusOr<ScopedPgSchema> ScopedPgSchema::Create(const PgCluster& cluster,
                                                      std::string_view database) {
  std::string name = UniquePgName("test");
  JOT_RETURN_IF_ERROR(cluster.CreateSchema(name, database));
  return ScopedPgSchema(&cluster, std::string(database), std::move(name));
}

// Taking the pointer out leaves the other object with null, which turns its Drop into a no-op, so
// the schema is dropped once.
ScopedPgSchema::ScopedPgSchema(ScopedPgSchema&& other) noexcept
    : cluster_(std::exchange(other.cluster_, nullptr)),
      database_(std::move(other.database_)),
      name_(std::move(other.name_)) {}

ScopedPgSchema& ScopedPgSchema::operator=(ScopedPgSchema&& other) noexcept {
  // Without this test a self-move would drop the very schema the object is meant to keep.
  if (this != &other) {
    Drop();
    cluster_ = std::exchange(other.cluster_, nullptr);
    database_ = std::move(other.database_);
    name_ = std::move(other.name_);
  }
  return *this;
}

ScopedPgSchema::~ScopedPgSchema() { Drop(); }

void ScopedPgSchema::Drop() {
  // The server may be down at the end of a test; its cluster goes away then.
  if (cluster_ == nullptr || !cluster_->started()) return;
  // The name can go unquoted because Create builds it from "test", an underscore and lower-case
  // hex digits, which PostgreSQL does not fold to anything else. CASCADE takes along whatever the
  // test made in the schema.
  cluster_->Execute("DROP SCHEMA IF EXISTS " + name_ + " CASCADE", database_).IgnoreError();
  cluster_ = nullptr;
}

// The search path holds this schema alone, so unqualified tables are created and found here, while
// objects in public, those of pg_trgm included, need their schema named. After a move or a drop
// the result is "".
std::string ScopedPgSchema::Uri() const {
  PgUriOptions options;
  options.database = database_;
  options.search_path = name_;
  return cluster_ ? cluster_->Uri(options) : "";
}

}  // namespace jot::testing
