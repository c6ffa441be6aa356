#include "journal/pg/connection.h"

#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include <utility>

#include "absl/strings/cord.h"
#include "absl/strings/str_cat.h"
#include "base/status.h"

namespace jot::journal {
namespace {

constexpr char kSqlStatePayload[] = "jotline.sqlstate";

// libpq's messages end in a newline and may continue on indented lines
// ("...failed: Connection refused\n\tIs the server running..."); an error
// line holds one line.
std::string OneLine(std::string_view text) {
  std::string line;
  bool space = false;
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == '\t') {
      space = true;
      continue;
    }
    if (space && !line.empty()) line.push_back(' ');
    space = false;
    line.push_back(c);
  }
  return line;
}

absl::Status WithState(std::string_view message, std::string_view state) {
  absl::Status status = base::Error(message);
  if (!state.empty()) status.SetPayload(kSqlStatePayload, absl::Cord(std::string(state)));
  return status;
}

// The error of a failed result: the server's primary message and SQLSTATE
// when it sent them, else libpq's text for the connection.
absl::Status ResultError(pg_conn* conn, const PGresult* result) {
  const char* primary =
      result != nullptr ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  if (primary != nullptr) return WithState(OneLine(primary), state != nullptr ? state : "");
  return WithState(OneLine(PQerrorMessage(conn)), "");
}

// Drives a connection started with PQconnectStartParams to its end, as
// PQconnectdbParams would: waiting on the socket for what libpq asks for,
// and giving up after connect_timeout seconds (the whole attempt here, not
// each host), when one is set.
absl::Status FinishConnecting(pg_conn* conn) {
  if (PQstatus(conn) == CONNECTION_BAD) return WithState(OneLine(PQerrorMessage(conn)), "");
  int timeout_seconds = 0;
  if (PQconninfoOption* options = PQconninfo(conn); options != nullptr) {
    for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
      if (std::string_view(option->keyword) == "connect_timeout" && option->val != nullptr) {
        timeout_seconds = std::atoi(option->val);
      }
    }
    PQconninfoFree(options);
  }
  // libpq treats a timeout of 1 as 2 seconds: a single second is too short.
  if (timeout_seconds == 1) timeout_seconds = 2;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
  while (polling != PGRES_POLLING_OK) {
    if (polling == PGRES_POLLING_FAILED) return WithState(OneLine(PQerrorMessage(conn)), "");
    pollfd wait{PQsocket(conn), static_cast<short>(polling == PGRES_POLLING_READING ? POLLIN
                                                                                     : POLLOUT),
                0};
    int wait_ms = -1;
    if (timeout_seconds > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return base::Error("timeout expired");
      wait_ms = static_cast<int>(left.count());
    }
    const int ready = ::poll(&wait, 1, wait_ms);
    if (ready < 0 && errno != EINTR) return base::ErrnoError("poll", "connection", errno);
    if (ready == 0) return base::Error("timeout expired");
    polling = PQconnectPoll(conn);
  }
  return absl::OkStatus();
}

}  // namespace

std::string SqlState(const absl::Status& status) {
  const auto payload = status.GetPayload(kSqlStatePayload);
  return payload ? std::string(*payload) : std::string();
}

bool IsConnectionFailure(const absl::Status& status) {
  if (status.ok()) return false;
  const std::string state = SqlState(status);
  return state.empty() || state.starts_with("08") || state == "57P01" || state == "57P02" ||
         state == "57P03";
}

PgResult::PgResult(PgResult&& other) noexcept : result_(std::exchange(other.result_, nullptr)) {}

PgResult& PgResult::operator=(PgResult&& other) noexcept {
  if (this != &other) {
    if (result_ != nullptr) PQclear(result_);
    result_ = std::exchange(other.result_, nullptr);
  }
  return *this;
}

PgResult::~PgResult() {
  if (result_ != nullptr) PQclear(result_);
}

int PgResult::Rows() const { return PQntuples(result_); }
int PgResult::Columns() const { return PQnfields(result_); }
bool PgResult::IsNull(int row, int column) const { return PQgetisnull(result_, row, column) != 0; }

std::string_view PgResult::Text(int row, int column) const {
  return std::string_view(PQgetvalue(result_, row, column),
                          static_cast<size_t>(PQgetlength(result_, row, column)));
}

int64_t PgResult::AffectedRows() const {
  const char* tuples = PQcmdTuples(result_);
  int64_t count = 0;
  for (const char* p = tuples; *p >= '0' && *p <= '9'; ++p) count = count * 10 + (*p - '0');
  return count;
}

absl::StatusOr<PgConnection> PgConnection::Connect(
    std::string_view uri, const std::vector<std::pair<std::string, std::string>>& defaults,
    const std::vector<std::pair<std::string, std::string>>& overrides) {
  // Entries before the expanded URI give way to what it sets; entries after
  // it win over it.
  const std::string dbname(uri);
  std::vector<const char*> keywords;
  std::vector<const char*> values;
  for (const auto& [key, value] : defaults) {
    keywords.push_back(key.c_str());
    values.push_back(value.c_str());
  }
  keywords.push_back("dbname");
  values.push_back(dbname.c_str());
  for (const auto& [key, value] : overrides) {
    keywords.push_back(key.c_str());
    values.push_back(value.c_str());
  }
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  // Started without blocking, so that the notice processor is in place
  // before the server can say anything: its notices ("relation ... already
  // exists, skipping" when a concurrent first use wins a CREATE ... IF NOT
  // EXISTS, the warning before an immediate shutdown, even one that comes
  // while the connection is being set up) would otherwise be printed by
  // libpq on standard error, which holds nothing but the one JSON error line.
  pg_conn* conn = PQconnectStartParams(keywords.data(), values.data(), /*expand_dbname=*/1);
  if (conn == nullptr) return base::Error("out of memory");
  PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
  absl::Status status = FinishConnecting(conn);
  if (!status.ok()) {
    PQfinish(conn);
    return status;
  }
  return PgConnection(conn);
}

PgConnection::PgConnection(PgConnection&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)) {}

PgConnection& PgConnection::operator=(PgConnection&& other) noexcept {
  if (this != &other) {
    Close();
    conn_ = std::exchange(other.conn_, nullptr);
  }
  return *this;
}

PgConnection::~PgConnection() { Close(); }

std::optional<std::string> PgConnection::ParameterStatus(const char* name) const {
  if (conn_ == nullptr) return std::nullopt;
  const char* value = PQparameterStatus(conn_, name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void PgConnection::Close() {
  if (conn_ != nullptr) PQfinish(std::exchange(conn_, nullptr));
}

absl::StatusOr<PgResult> PgConnection::Exec(std::string_view sql,
                                            const std::vector<PgParam>& params) {
  if (conn_ == nullptr) return base::Error("connection is closed");
  const std::string text(sql);
  std::vector<std::string> owned;
  owned.reserve(params.size());
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
  for (const PgParam& param : params) {
    if (!param.has_value()) {
      values.push_back(nullptr);
      lengths.push_back(0);
    } else {
      // Text-format values travel with their length, but libpq still wants
      // each one terminated.
      owned.emplace_back(*param);
      values.push_back(owned.back().c_str());
      lengths.push_back(static_cast<int>(owned.back().size()));
    }
    formats.push_back(0);
  }
  PgResult result(PQexecParams(conn_, text.c_str(), static_cast<int>(params.size()), nullptr,
                               values.data(), lengths.data(), formats.data(), 0));
  const ExecStatusType status =
      result.result_ != nullptr ? PQresultStatus(result.result_) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    return ResultError(conn_, result.result_);
  }
  return result;
}

namespace {

// Where the passwords of a URI lie, as [begin, end) spans in order:
// postgresql://user:password@host... and ...?password=secret&... The
// user-info ends at an '@': the last one before the query is taken, so a
// password with a stray '/' or '@' in it is still covered; covering too
// much is harmless.
std::vector<std::pair<size_t, size_t>> PasswordSpans(std::string_view uri) {
  std::vector<std::pair<size_t, size_t>> spans;
  const size_t query = uri.find('?');
  const size_t scheme = uri.find("://");
  if (scheme != std::string_view::npos && (query == std::string_view::npos || scheme < query)) {
    const size_t start = scheme + 3;
    const size_t end = query == std::string_view::npos ? uri.size() : query;
    const size_t at = uri.rfind('@', end == 0 ? 0 : end - 1);
    if (at != std::string_view::npos && at >= start && at < end) {
      const size_t colon = uri.find(':', start);
      if (colon != std::string_view::npos && colon < at) spans.emplace_back(colon + 1, at);
    }
  }
  if (query != std::string_view::npos) {
    size_t pos = query + 1;
    while (pos <= uri.size()) {
      size_t amp = uri.find('&', pos);
      if (amp == std::string_view::npos) amp = uri.size();
      const size_t eq = uri.find('=', pos);
      if (eq != std::string_view::npos && eq < amp) {
        std::string key(uri.substr(pos, eq - pos));
        for (char& c : key) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        if (key == "password") spans.emplace_back(eq + 1, amp);
      }
      pos = amp + 1;
    }
  }
  return spans;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
        HexDigit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

std::string RedactUri(std::string_view uri) {
  std::string out(uri);
  const auto spans = PasswordSpans(uri);
  for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
    out.replace(it->first, it->second - it->first, "***");
  }
  return out;
}

std::string ScrubPasswords(std::string_view message, std::string_view uri) {
  std::string out(message);
  for (const auto& [begin, end] : PasswordSpans(uri)) {
    const std::string_view password = uri.substr(begin, end - begin);
    for (const std::string& form : {std::string(password), PercentDecoded(password)}) {
      if (form.empty()) continue;
      size_t pos = 0;
      while ((pos = out.find(form, pos)) != std::string::npos) {
        out.replace(pos, form.size(), "***");
        pos += 3;
      }
    }
  }
  return out;
}

}  // namespace jot::journal
