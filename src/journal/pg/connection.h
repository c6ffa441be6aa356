// A thin RAII layer over libpq: one connection to a PostgreSQL server
// (PgConnection) and the results of its statements (PgResult). Errors are
// absl::Status values whose message is the server's or libpq's own text on
// one line, with the SQLSTATE kept beside it. Every wait is bounded: a
// connect by connect_timeout for each host, a statement by the answer
// timeout. A failure caused by a lost connection (or a server that is not
// there) has the code kUnavailable, and every other one keeps its own.
#ifndef JOTLINE_JOURNAL_PG_CONNECTION_H_
#define JOTLINE_JOURNAL_PG_CONNECTION_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

struct pg_conn;
struct pg_result;

namespace jot::journal {

// The SQLSTATE carried by a status made here ("23505", "55P03", ...), or ""
// when there is none (the status is OK, came from elsewhere, or the
// connection failed before the server said anything).
std::string SqlState(const absl::Status& status);

// True when the status says the connection is gone or never came up (no
// SQLSTATE from a statement, or a connection-exception class 08 state).
bool IsConnectionFailure(const absl::Status& status);

// True when the status is a statement's that got no answer within the
// answer timeout and was cancelled (the connection is still usable).
bool IsNoAnswer(const absl::Status& status);

// One parameter value: text sent in text format, or NULL for nullopt.
using PgParam = std::optional<std::string_view>;

// The result of one statement. Movable, not copyable; cleared on destruction.
class PgResult {
 public:
  PgResult(PgResult&& other) noexcept;
  PgResult& operator=(PgResult&& other) noexcept;
  PgResult(const PgResult&) = delete;
  PgResult& operator=(const PgResult&) = delete;
  ~PgResult();

  int Rows() const;
  int Columns() const;
  bool IsNull(int row, int column) const;
  // The value as text, without a copy; valid while the result lives. NULL
  // reads as the empty text.
  std::string_view Text(int row, int column) const;
  // Rows an INSERT, UPDATE or DELETE touched.
  int64_t AffectedRows() const;

 private:
  friend class PgConnection;
  explicit PgResult(pg_result* result) : result_(result) {}
  pg_result* result_ = nullptr;
};

// One connection, closed on destruction. Not thread-safe.
class PgConnection {
 public:
  // Connects with a libpq URI. `defaults` are keyword/value settings that
  // apply unless the URI (or libpq's environment) sets them; `overrides`
  // apply whatever the URI says. Each host of a multi-host URI gets
  // connect_timeout of its own, tried in order as libpq tries them. Fails
  // with libpq's reason; after several hosts, with each host's name and
  // reason, "; "-separated. kUnavailable when no server answered (refused,
  // absent, timed out, or one that is starting or stopping).
  static absl::StatusOr<PgConnection> Connect(
      std::string_view uri, const std::vector<std::pair<std::string, std::string>>& defaults,
      const std::vector<std::pair<std::string, std::string>>& overrides);

  PgConnection(PgConnection&& other) noexcept;
  PgConnection& operator=(PgConnection&& other) noexcept;
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;
  ~PgConnection();

  // Runs one statement with positional parameters ($1, $2, ...) sent as
  // text. A non-empty `first`, a statement without parameters, is sent
  // ahead of it in the same round trip and, unless it begins a transaction
  // block, the same implicit transaction ("SELECT set_config(..., true)"
  // then applies to `sql` alone); its result is dropped and its failure is
  // the result. Fails with the server's message and SQLSTATE. A statement
  // without an answer within the answer timeout is cancelled and fails
  // (IsNoAnswer); when not even the cancel is answered (nor taken: the
  // cancel request is waited for no longer than that) the connection is
  // closed. After a failure with kUnavailable the connection is gone and
  // every later call fails at once with kUnavailable.
  absl::StatusOr<PgResult> Exec(std::string_view sql, const std::vector<PgParam>& params = {},
                                std::string_view first = {});

  // How long a statement may go without an answer (30 s until set).
  void SetAnswerTimeout(std::chrono::seconds timeout) { answer_timeout_ = timeout; }
  std::chrono::seconds answer_timeout() const { return answer_timeout_; }

  // Whether the last Exec's statements were handed to the server: only then
  // may a failure have come after the server acted on them.
  bool sent() const { return sent_; }

  // Whether the last Exec succeeded only after its cancel, with a warning
  // (SQLSTATE 01000) that came after the cancel went out: how the server
  // ends a commit whose wait for its synchronous standby was cancelled. The
  // transaction is committed on this server alone, and would be lost with
  // it; a write must not report it as stored.
  bool cancelled_after_commit() const { return cancelled_after_commit_; }

  // A setting the server reported when the session started
  // ("server_encoding", "server_version", ...): no round trip. nullopt when
  // the server did not report it or the connection is closed.
  std::optional<std::string> ParameterStatus(const char* name) const;

  // Ends the connection. Safe to call twice.
  void Close();

 private:
  explicit PgConnection(pg_conn* conn) : conn_(conn) {}

  // Reads every result of what was sent, until `queries` have ended (and
  // the pipeline's sync with `pipeline`), cancelling once the answer
  // timeout passes. The last query's result, or the first failure.
  absl::StatusOr<PgResult> Collect(int queries, bool pipeline);
  // The connection is gone: closes it and returns `cause` as kUnavailable.
  absl::Status Lost(const absl::Status& cause);

  pg_conn* conn_ = nullptr;
  std::chrono::seconds answer_timeout_{30};
  bool sent_ = false;
  bool cancelled_after_commit_ = false;
  bool lost_ = false;
};

// A server journal's connection URI as libpq reads it, for naming the
// journal in messages. The URI itself never goes into one: a password may be
// spelt in it in more ways than any scrubbing of the text can know, and
// libpq reads some malformed spellings as other settings.
struct PgUriNames {
  // The journal's name: the URI's scheme, then the user, hosts, ports and
  // database as libpq parsed them, written as a URI
  // ("postgresql://team@db.example/journal",
  // "postgresql://me@/journal?host=/run/pg"). Never a password nor any other
  // setting's value. When `reasons_shown` is false it is the scheme and
  // "***" alone.
  std::string name;
  // False when a setting other than the password may hold part of one: the
  // URI has an "@" past the one that ends its user-info (as a password with
  // an unencoded "@", or with a "/" before its "@", gives), so what libpq
  // parsed as host, port, database or user may be pieces of a password.
  // libpq's reasons for a failed connection quote those settings: they must
  // not be shown then.
  bool reasons_shown = true;
};

// Parses `uri` with libpq's own parser. Fails, when libpq cannot parse it,
// with "not a valid connection URI" and what is wrong in words of our own,
// quoting nothing of the URI (libpq's message would quote the part it
// stumbled on, which may be a password).
absl::StatusOr<PgUriNames> ParsePgUri(std::string_view uri);

// The name of a journal whose URI must not be shown at all: its scheme and
// "***".
std::string HiddenPgUriName(std::string_view uri);

}  // namespace jot::journal

#endif  // JOTLINE_JOURNAL_PG_CONNECTION_H_
