#include "journal/sqlite/connection.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <utility>

#include "absl/strings/cord.h"
#include "base/status.h"

namespace jot::journal {
namespace {

// The payload that carries SQLite's extended result code as decimal text.
constexpr char kCodePayload[] = "type.jotline/sqlite.result_code";
// Marks the "no row" outcome of StepOne, which no SQLite error carries.
constexpr char kNoRowsPayload[] = "type.jotline/sqlite.no_rows";

absl::StatusCode CanonicalCode(int code) {
  switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return absl::StatusCode::kUnavailable;
    case SQLITE_CONSTRAINT:
      return absl::StatusCode::kAlreadyExists;
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_READONLY:
      return absl::StatusCode::kPermissionDenied;
    case SQLITE_NOMEM:
    case SQLITE_FULL:
    case SQLITE_TOOBIG:
      return absl::StatusCode::kResourceExhausted;
    case SQLITE_INTERRUPT:
    case SQLITE_ABORT:
      return absl::StatusCode::kAborted;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return absl::StatusCode::kDataLoss;
    case SQLITE_RANGE:
    case SQLITE_MISMATCH:
    case SQLITE_MISUSE:
      return absl::StatusCode::kInvalidArgument;
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR:
      return absl::StatusCode::kUnavailable;
    default:
      return absl::StatusCode::kUnknown;
  }
}

absl::Status MakeError(int code, const char* message) {
  absl::Status status(CanonicalCode(code), message != nullptr ? message : sqlite3_errstr(code));
  status.SetPayload(kCodePayload, absl::Cord(std::to_string(code)));
  return status;
}

// The error of the call on `db` that just returned `rc`. The connection's
// own message is more specific than the generic text of the code ("no such
// table: x" rather than "SQL logic error"), so it is preferred; without a
// handle only the generic text exists.
absl::Status ConnectionError(sqlite3* db, int rc) {
  if (db == nullptr) return MakeError(rc, nullptr);
  int code = sqlite3_extended_errcode(db);
  if ((code & 0xff) != (rc & 0xff)) code = rc;
  return MakeError(code, sqlite3_errmsg(db));
}

}  // namespace

int SqliteCode(const absl::Status& status) {
  const auto payload = status.GetPayload(kCodePayload);
  if (!payload.has_value()) return 0;
  const std::string text(*payload);
  int code = 0;
  std::from_chars(text.data(), text.data() + text.size(), code);
  return code;
}

bool IsBusy(const absl::Status& status) {
  const int primary = SqliteCode(status) & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

bool IsNoRows(const absl::Status& status) { return status.GetPayload(kNoRowsPayload).has_value(); }

// Statement

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

absl::Status Statement::BindText(int index, std::string_view value) {
  // SQLITE_TRANSIENT copies the text, so callers may bind temporaries. An
  // empty view may have a null data pointer, which SQLite would store as
  // NULL rather than as the empty text.
  const char* data = value.data() != nullptr ? value.data() : "";
  const int rc =
      sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return ConnectionError(db_, rc);
  return absl::OkStatus();
}

absl::Status Statement::BindInt64(int index, int64_t value) {
  const int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return ConnectionError(db_, rc);
  return absl::OkStatus();
}

absl::Status Statement::BindNull(int index) {
  const int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) return ConnectionError(db_, rc);
  return absl::OkStatus();
}

absl::Status Statement::Bind(int index, const Param& value) {
  if (const auto* text = std::get_if<std::string_view>(&value)) return BindText(index, *text);
  if (const auto* number = std::get_if<int64_t>(&value)) return BindInt64(index, *number);
  return BindNull(index);
}

absl::Status Statement::BindAll(std::initializer_list<Param> values) {
  int index = 1;
  for (const Param& value : values) {
    if (absl::Status s = Bind(index++, value); !s.ok()) return s;
  }
  return absl::OkStatus();
}

absl::Status Statement::BindAll(const std::vector<Param>& values) {
  int index = 1;
  for (const Param& value : values) {
    if (absl::Status s = Bind(index++, value); !s.ok()) return s;
  }
  return absl::OkStatus();
}

absl::StatusOr<bool> Statement::Step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return ConnectionError(db_, rc);
}

absl::Status Statement::StepOne() {
  absl::StatusOr<bool> row = Step();
  if (!row.ok()) return row.status();
  if (*row) return absl::OkStatus();
  absl::Status status = absl::NotFoundError("query returned no rows");
  status.SetPayload(kNoRowsPayload, absl::Cord());
  return status;
}

absl::Status Statement::Run() {
  while (true) {
    absl::StatusOr<bool> row = Step();
    if (!row.ok()) return row.status();
    if (!*row) return absl::OkStatus();
  }
}

int Statement::ColumnCount() const { return sqlite3_column_count(stmt_); }

bool Statement::ColumnIsNull(int index) const {
  return sqlite3_column_type(stmt_, index) == SQLITE_NULL;
}

std::string Statement::ColumnText(int index) const { return std::string(ColumnView(index)); }

std::string_view Statement::ColumnView(int index) const {
  // Text first, then its length: the order SQLite documents as safe.
  const unsigned char* text = sqlite3_column_text(stmt_, index);
  const int size = sqlite3_column_bytes(stmt_, index);
  if (text == nullptr || size <= 0) return std::string_view();
  return std::string_view(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
}

int64_t Statement::ColumnInt64(int index) const { return sqlite3_column_int64(stmt_, index); }

absl::Status Statement::Reset() {
  const int rc = sqlite3_reset(stmt_);
  if (rc != SQLITE_OK) return ConnectionError(db_, rc);
  return absl::OkStatus();
}

// Database

absl::StatusOr<Database> Database::Open(const std::string& path) {
  sqlite3* db = nullptr;
  // No SQLITE_OPEN_URI: the name is a file name. NOMUTEX because one
  // connection serves one thread.
  const int rc = sqlite3_open_v2(
      path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    absl::Status status = ConnectionError(db, rc);
    // SQLite hands back a handle even when the open fails; it must be
    // closed all the same.
    sqlite3_close(db);
    return status;
  }
  return Database(db);
}

namespace {

// The file name as a URI: every byte but the unreserved ones and "/"
// percent-encoded, so that "?", "#" and "%" in a name stay part of it.
std::string FileUri(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (const unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0xf];
    }
  }
  return uri;
}

// Bytes 18 and 19 of the header are 2 in write-ahead-log mode. A file too
// short for a header is read as rollback mode and fails at its first read.
bool InWalMode(const std::string& path) {
  unsigned char header[20] = {};
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  const size_t got = std::fread(header, 1, sizeof header, file);
  std::fclose(file);
  return got == sizeof header && header[18] == 2 && header[19] == 2;
}

absl::StatusOr<sqlite3*> OpenWith(const std::string& name, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    absl::Status status = ConnectionError(db, rc);
    sqlite3_close(db);
    return status;
  }
  return db;
}

}  // namespace

absl::StatusOr<Database> Database::OpenForReading(const std::string& path, bool may_write) {
  struct stat st;
  const bool has_log = ::stat((path + "-wal").c_str(), &st) == 0;
  if (!InWalMode(path) || has_log) {
    JOT_ASSIGN_OR_RETURN(sqlite3 * db, OpenWith(path, SQLITE_OPEN_READONLY));
    return Database(db);
  }
  if (!may_write) {
    JOT_ASSIGN_OR_RETURN(sqlite3 * db, OpenWith(FileUri(path) + "?immutable=1",
                                                SQLITE_OPEN_READONLY | SQLITE_OPEN_URI));
    return Database(db);
  }
  JOT_ASSIGN_OR_RETURN(sqlite3 * db, OpenWith(path, SQLITE_OPEN_READWRITE));
  Database database(db);
  JOT_RETURN_IF_ERROR(database.Exec("PRAGMA query_only=ON"));
  return database;
}

void Database::LimitLength(int bytes) { sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, bytes); }

Database::Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Database::~Database() {
  // close_v2 defers the close until any statement still alive is
  // finalized, rather than leaking the connection.
  sqlite3_close_v2(db_);
}

absl::Status Database::Exec(const std::string& sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return absl::OkStatus();
  int code = sqlite3_extended_errcode(db_);
  if ((code & 0xff) != (rc & 0xff)) code = rc;
  absl::Status status = MakeError(code, message);
  sqlite3_free(message);
  return status;
}

absl::StatusOr<Statement> Database::Prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) return ConnectionError(db_, rc);
  Statement statement(db_, stmt);
  // A second statement in the text would be silently ignored; only
  // whitespace and comments may follow, which SQLite compiles to nothing.
  if (stmt == nullptr) return MakeError(SQLITE_MISUSE, "empty statement");
  const char* end = sql.data() + sql.size();
  while (tail != nullptr && tail < end) {
    sqlite3_stmt* rest = nullptr;
    const char* next = nullptr;
    const int rest_rc = sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &rest, &next);
    if (rest_rc != SQLITE_OK) return ConnectionError(db_, rest_rc);
    if (rest != nullptr) {
      sqlite3_finalize(rest);
      return MakeError(SQLITE_MISUSE, "more than one statement");
    }
    if (next == tail) break;
    tail = next;
  }
  return statement;
}

int64_t Database::Changes() const { return sqlite3_changes64(db_); }

absl::Status Database::Close() {
  if (db_ == nullptr) return absl::OkStatus();
  const int rc = sqlite3_close(db_);
  if (rc != SQLITE_OK) return ConnectionError(db_, rc);
  db_ = nullptr;
  return absl::OkStatus();
}

std::string SqliteFileName(std::string_view path) {
  if (path.empty() || path == ":memory:" || path.substr(0, 5) == "file:") {
    return "./" + std::string(path);
  }
  return std::string(path);
}

absl::StatusOr<TransactionGuard> BeginTransaction(Database& db, std::string_view begin) {
  return TransactionGuard::Begin([&db](std::string_view sql) { return db.Exec(std::string(sql)); },
                                 begin);
}

}  // namespace jot::journal
