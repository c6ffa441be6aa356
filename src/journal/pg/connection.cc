#include "journal/pg/connection.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "absl/strings/cord.h"
#include "absl/strings/str_cat.h"
#include "base/status.h"
#include "journal/location.h"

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

constexpr char kNoAnswerPayload[] = "jotline.no_answer";

// The server said it cannot take us now: starting up, shutting down, in
// recovery. Said at connect time with no SQLSTATE that libpq shows.
constexpr std::string_view kServerGoingAway[] = {
    "the database system is starting up", "the database system is shutting down",
    "the database system is in recovery mode", "the database system is not yet accepting",
    "the database system is not accepting connections"};

// Whether a failed connect's reason says no server answered: the server
// refused, was absent or timed out, or said it cannot take connections
// now. A server that answered and refused us (a password, a database that
// is not there) reports "FATAL:" with its reason.
bool NoServerAnswered(std::string_view reason) {
  for (std::string_view going : kServerGoingAway) {
    if (reason.find(going) != std::string_view::npos) return true;
  }
  return reason.find("FATAL:") == std::string_view::npos &&
         reason.find("ERROR:") == std::string_view::npos;
}

absl::Status ConnectFailure(std::string_view reason) {
  if (NoServerAnswered(reason)) return absl::UnavailableError(std::string(reason));
  return base::Error(reason);
}

// connect_timeout as libpq reads it: 0 (for ever) when unset, and never 1,
// which libpq makes 2 since a single second is too short.
int ConnectTimeoutSeconds(pg_conn* conn) {
  int timeout_seconds = 0;
  if (PQconninfoOption* options = PQconninfo(conn); options != nullptr) {
    for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
      if (std::string_view(option->keyword) == "connect_timeout" && option->val != nullptr) {
        timeout_seconds = std::atoi(option->val);
      }
    }
    PQconninfoFree(options);
  }
  return timeout_seconds == 1 ? 2 : timeout_seconds;
}

// Drives a connection started with PQconnectStartParams to its end, as
// PQconnectdbParams would: waiting on the socket for what libpq asks for,
// and giving up after `timeout_seconds` (0: never), when set.
absl::Status FinishConnecting(pg_conn* conn, int timeout_seconds) {
  if (PQstatus(conn) == CONNECTION_BAD) return ConnectFailure(OneLine(PQerrorMessage(conn)));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
  while (polling != PGRES_POLLING_OK) {
    if (polling == PGRES_POLLING_FAILED) return ConnectFailure(OneLine(PQerrorMessage(conn)));
    pollfd wait{PQsocket(conn),
                static_cast<short>(polling == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
    int wait_ms = -1;
    if (timeout_seconds > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return absl::UnavailableError("timeout expired");
      wait_ms = static_cast<int>(left.count());
    }
    const int ready = ::poll(&wait, 1, wait_ms);
    if (ready < 0 && errno != EINTR) return base::ErrnoError("poll", "connection", errno);
    if (ready == 0) return absl::UnavailableError("timeout expired");
    polling = PQconnectPoll(conn);
  }
  return absl::OkStatus();
}

std::vector<std::string_view> SplitCommas(std::string_view text) {
  std::vector<std::string_view> parts;
  if (text.empty()) return parts;
  size_t begin = 0;
  while (true) {
    const size_t comma = text.find(',', begin);
    parts.push_back(text.substr(begin, comma == std::string_view::npos ? comma : comma - begin));
    if (comma == std::string_view::npos) return parts;
    begin = comma + 1;
  }
}

using Settings = std::vector<std::pair<std::string, std::string>>;

// Starts a connection, the notice processor in place before the server can
// say anything (see Connect). nullptr only when out of memory.
pg_conn* StartConnecting(const Settings& defaults, const std::string& uri,
                         const Settings& overrides) {
  // Entries before the expanded URI give way to what it sets; entries after
  // it win over it.
  std::vector<const char*> keywords;
  std::vector<const char*> values;
  for (const auto& [key, value] : defaults) {
    keywords.push_back(key.c_str());
    values.push_back(value.c_str());
  }
  keywords.push_back("dbname");
  values.push_back(uri.c_str());
  for (const auto& [key, value] : overrides) {
    keywords.push_back(key.c_str());
    values.push_back(value.c_str());
  }
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  pg_conn* conn = PQconnectStartParams(keywords.data(), values.data(), /*expand_dbname=*/1);
  if (conn != nullptr) {
    PQsetNoticeProcessor(
        conn, [](void*, const char*) {}, nullptr);
  }
  return conn;
}

// The value libpq settled on for `keyword`, from the URI, the defaults, the
// overrides and the environment; "" when none.
std::string Setting(pg_conn* conn, std::string_view keyword) {
  std::string value;
  if (PQconninfoOption* options = PQconninfo(conn); options != nullptr) {
    for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
      if (keyword == option->keyword && option->val != nullptr) value = option->val;
    }
    PQconninfoFree(options);
  }
  return value;
}

// One host of a multi-host setting: what to connect to, as single-host
// overrides, and how to name it in a message.
struct HostTry {
  Settings settings;
  std::string label;
};

// The hosts of a connection's settings one by one, or nothing when there
// is at most one, or when the lists cannot be split in the way libpq pairs
// them (an empty entry, which libpq reads as its default and an override
// cannot say; ports that pair with neither one nor every host): libpq's own
// handling then applies.
std::vector<HostTry> HostTries(pg_conn* conn) {
  const std::string host_setting = Setting(conn, "host");
  const std::string address_setting = Setting(conn, "hostaddr");
  const std::string port_setting = Setting(conn, "port");
  const std::vector<std::string_view> hosts = SplitCommas(host_setting);
  const std::vector<std::string_view> addresses = SplitCommas(address_setting);
  const std::vector<std::string_view> ports = SplitCommas(port_setting);
  const size_t count = std::max(hosts.size(), addresses.size());
  if (count <= 1) return {};
  if (!hosts.empty() && hosts.size() != count) return {};
  if (!addresses.empty() && addresses.size() != count) return {};
  if (ports.size() > 1 && ports.size() != count) return {};
  for (const auto* list : {&hosts, &addresses, &ports}) {
    for (std::string_view entry : *list) {
      if (entry.empty()) return {};
    }
  }
  std::vector<HostTry> tries(count);
  for (size_t i = 0; i < count; ++i) {
    HostTry& host = tries[i];
    if (!hosts.empty()) host.settings.emplace_back("host", std::string(hosts[i]));
    if (!addresses.empty()) host.settings.emplace_back("hostaddr", std::string(addresses[i]));
    if (!ports.empty()) {
      host.settings.emplace_back("port", std::string(ports[ports.size() == 1 ? 0 : i]));
    }
    host.label = std::string(hosts.empty() ? addresses[i] : hosts[i]);
    if (!ports.empty()) host.label += " port " + std::string(ports[ports.size() == 1 ? 0 : i]);
  }
  return tries;
}

// The SQLSTATE of a plain WARNING, as the server sends when a cancel ends
// its wait for a synchronous standby after the commit was made locally.
constexpr std::string_view kWarningState = "01000";

// Puts a notice receiver on `*conn` for its lifetime that notes a warning
// arriving once `*cancelled` is true, and drops every notice, as the
// connection's notice processor does; then puts libpq's default receiver
// back, which hands notices to that processor (and takes no argument of its
// own). `*conn` may be closed and null by then.
class NoticeWatch {
 public:
  NoticeWatch(pg_conn* const* conn, const bool* cancelled) : conn_(conn), cancelled_(cancelled) {
    previous_ = PQsetNoticeReceiver(*conn_, &NoticeWatch::Receive, this);
  }
  NoticeWatch(const NoticeWatch&) = delete;
  NoticeWatch& operator=(const NoticeWatch&) = delete;
  ~NoticeWatch() {
    if (*conn_ != nullptr) (void)PQsetNoticeReceiver(*conn_, previous_, nullptr);
  }

  bool warned_after_cancel() const { return warned_after_cancel_; }

 private:
  static void Receive(void* arg, const PGresult* notice) {
    auto* watch = static_cast<NoticeWatch*>(arg);
    const char* state = PQresultErrorField(notice, PG_DIAG_SQLSTATE);
    if (*watch->cancelled_ && state != nullptr && state == kWarningState) {
      watch->warned_after_cancel_ = true;
    }
  }

  pg_conn* const* conn_;
  const bool* cancelled_;
  PQnoticeReceiver previous_ = nullptr;
  bool warned_after_cancel_ = false;
};

// Asks the server to cancel what `conn` runs, waiting until `deadline` at
// the most. PQcancel has no deadline of its own, and a hung server takes the
// connect on its socket and never answers: the request goes from a thread
// of its own, which owns what it uses, and one still under way at the
// deadline is left to end when the server answers or the process exits.
void SendCancel(pg_conn* conn, std::chrono::steady_clock::time_point deadline) {
  PGcancel* cancel = PQgetCancel(conn);
  if (cancel == nullptr) return;
  auto taken = std::make_shared<std::promise<void>>();
  std::future<void> answered = taken->get_future();
  try {
    std::thread([cancel, taken] {
      char reason[256];
      (void)PQcancel(cancel, reason, sizeof reason);
      PQfreeCancel(cancel);
      taken->set_value();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the cancel goes from here, as libpq sends it.
    char reason[256];
    (void)PQcancel(cancel, reason, sizeof reason);
    PQfreeCancel(cancel);
    return;
  }
  (void)answered.wait_until(deadline);
}

}  // namespace

std::string SqlState(const absl::Status& status) {
  const auto payload = status.GetPayload(kSqlStatePayload);
  return payload ? std::string(*payload) : std::string();
}

bool IsConnectionFailure(const absl::Status& status) {
  return status.code() == absl::StatusCode::kUnavailable;
}

bool IsNoAnswer(const absl::Status& status) {
  return status.GetPayload(kNoAnswerPayload).has_value();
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

absl::StatusOr<PgConnection> PgConnection::Connect(std::string_view uri, const Settings& defaults,
                                                   const Settings& overrides) {
  const std::string dbname(uri);
  // Started without blocking, so that the notice processor is in place
  // before the server can say anything: its notices ("relation ... already
  // exists, skipping" when a concurrent first use wins a CREATE ... IF NOT
  // EXISTS, the warning before an immediate shutdown, even one that comes
  // while the connection is being set up) would otherwise be printed by
  // libpq on standard error, which holds nothing but the one JSON error line.
  pg_conn* conn = StartConnecting(defaults, dbname, overrides);
  if (conn == nullptr) return base::Error("out of memory");
  const int timeout_seconds = ConnectTimeoutSeconds(conn);
  const std::vector<HostTry> tries = HostTries(conn);
  if (tries.empty()) {
    absl::Status status = FinishConnecting(conn, timeout_seconds);
    if (!status.ok()) {
      PQfinish(conn);
      return status;
    }
    return PgConnection(conn);
  }
  // Several hosts: libpq would drive them all under one deadline, so each
  // is tried alone with a deadline of its own. "prefer-standby" looks for a
  // standby among all of them before it takes any, as libpq does.
  const std::string attrs = Setting(conn, "target_session_attrs");
  PQfinish(conn);
  const std::vector<std::string> passes = attrs == "prefer-standby"
                                              ? std::vector<std::string>{"standby", "any"}
                                              : std::vector<std::string>{""};
  std::vector<std::string> reasons;
  bool all_unavailable = true;
  for (const std::string& pass : passes) {
    for (const HostTry& host : tries) {
      Settings settings = overrides;
      settings.insert(settings.end(), host.settings.begin(), host.settings.end());
      if (!pass.empty()) settings.emplace_back("target_session_attrs", pass);
      pg_conn* one = StartConnecting(defaults, dbname, settings);
      if (one == nullptr) return base::Error("out of memory");
      absl::Status status = FinishConnecting(one, timeout_seconds);
      if (status.ok()) return PgConnection(one);
      PQfinish(one);
      if (status.code() != absl::StatusCode::kUnavailable) all_unavailable = false;
      if (pass != "standby") reasons.push_back(host.label + ": " + std::string(status.message()));
    }
  }
  std::string message;
  for (const std::string& reason : reasons) {
    if (!message.empty()) message += "; ";
    message += reason;
  }
  return all_unavailable ? absl::UnavailableError(message) : base::Error(message);
}

PgConnection::PgConnection(PgConnection&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)),
      answer_timeout_(other.answer_timeout_),
      sent_(other.sent_),
      cancelled_after_commit_(other.cancelled_after_commit_),
      lost_(other.lost_) {}

PgConnection& PgConnection::operator=(PgConnection&& other) noexcept {
  if (this != &other) {
    Close();
    conn_ = std::exchange(other.conn_, nullptr);
    answer_timeout_ = other.answer_timeout_;
    sent_ = other.sent_;
    cancelled_after_commit_ = other.cancelled_after_commit_;
    lost_ = other.lost_;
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

absl::Status PgConnection::Lost(const absl::Status& cause) {
  Close();
  lost_ = true;
  absl::Status lost = absl::UnavailableError(cause.message());
  cause.ForEachPayload(
      [&](auto type_url, const absl::Cord& payload) { lost.SetPayload(type_url, payload); });
  return lost;
}

absl::StatusOr<PgResult> PgConnection::Exec(std::string_view sql,
                                            const std::vector<PgParam>& params,
                                            std::string_view first) {
  sent_ = false;
  cancelled_after_commit_ = false;
  if (lost_)
    return absl::UnavailableError(
        "the connection to the server was lost earlier; open the journal again");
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
  const bool pipeline = !first.empty();
  const auto send_failed = [&]() -> absl::Status {
    absl::Status cause = base::Error(OneLine(PQerrorMessage(conn_)));
    // A connection left in pipeline mode would take the next statement
    // wrongly: it is given up as lost.
    const bool left_pipeline = !pipeline || PQexitPipelineMode(conn_) == 1;
    if (!left_pipeline || PQstatus(conn_) == CONNECTION_BAD) return Lost(cause);
    return cause;
  };
  // One round trip for both: in a pipeline every statement up to the sync
  // runs in one implicit transaction.
  if (pipeline) {
    const std::string first_text(first);
    if (PQenterPipelineMode(conn_) != 1 || PQsendQueryParams(conn_, first_text.c_str(), 0, nullptr,
                                                             nullptr, nullptr, nullptr, 0) != 1) {
      return send_failed();
    }
  }
  if (PQsendQueryParams(conn_, text.c_str(), static_cast<int>(params.size()), nullptr,
                        values.data(), lengths.data(), formats.data(), 0) != 1) {
    return send_failed();
  }
  if (pipeline && PQpipelineSync(conn_) != 1) return send_failed();
  sent_ = true;
  absl::StatusOr<PgResult> result = Collect(pipeline ? 2 : 1, pipeline);
  if (pipeline && conn_ != nullptr && PQexitPipelineMode(conn_) != 1) {
    return Lost(base::Error(OneLine(PQerrorMessage(conn_))));
  }
  return result;
}

absl::StatusOr<PgResult> PgConnection::Collect(int queries, bool pipeline) {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + answer_timeout_;
  bool cancelled = false;
  // The server's notices while this statement runs are watched for the
  // warning that follows a cancelled wait for a synchronous standby, and
  // dropped as before; the usual receiver is back when this returns.
  NoticeWatch watch(&conn_, &cancelled);
  PgResult last(nullptr);
  absl::Status failure;
  int ended = 0;
  while (true) {
    // Waits until a whole result is in.
    while (PQisBusy(conn_) != 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      int ready = 0;
      if (left.count() > 0) {
        pollfd wait{PQsocket(conn_), POLLIN, 0};
        ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return Lost(base::ErrnoError("poll", "connection", errno));
      }
      if (ready == 0) {
        const std::string no_answer =
            absl::StrCat("no answer within ", answer_timeout_.count(), " s");
        if (cancelled) {
          return Lost(base::Error(no_answer + ", nor to the cancel that followed"));
        }
        // Cancelled, then the answer read as usual: the statement ends with
        // an error, or with its result when it ended just before. A server
        // that does not answer the cancel gets 5 s more at most (PQcancel
        // itself waits for the server to take the request).
        cancelled = true;
        deadline =
            Clock::now() + std::min<std::chrono::seconds>(answer_timeout_, std::chrono::seconds(5));
        SendCancel(conn_, deadline);
        if (failure.ok()) {
          failure = base::Error(no_answer + "; the statement was cancelled");
          failure.SetPayload(kNoAnswerPayload, absl::Cord("1"));
        }
        continue;
      }
      if (PQconsumeInput(conn_) == 0) break;  // PQgetResult reports why
    }
    pg_result* raw = PQgetResult(conn_);
    if (raw == nullptr) {
      if (PQstatus(conn_) == CONNECTION_BAD) break;
      if (++ended >= queries && !pipeline) break;
      continue;
    }
    PgResult result(raw);
    const ExecStatusType status = PQresultStatus(raw);
    if (status == PGRES_PIPELINE_SYNC) break;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
      if (ended == queries - 1) last = std::move(result);
    } else if (status != PGRES_PIPELINE_ABORTED && (failure.ok() || IsNoAnswer(failure))) {
      absl::Status error = ResultError(conn_, raw);
      // A cancelled statement says so; the no-answer text says why.
      if (!(cancelled && SqlState(error) == "57014")) failure = error;
    }
    if (PQstatus(conn_) == CONNECTION_BAD) break;
  }
  if (PQstatus(conn_) == CONNECTION_BAD) {
    return Lost(failure.ok() || IsNoAnswer(failure) ? base::Error(OneLine(PQerrorMessage(conn_)))
                                                    : failure);
  }
  if (!failure.ok()) {
    const std::string state = SqlState(failure);
    // The server ended the session (terminated, shutting down).
    if (state.starts_with("08") || state == "57P01" || state == "57P02" || state == "57P03") {
      return Lost(failure);
    }
    // An answer that came just as the cancel went out is the statement's.
    if (!(IsNoAnswer(failure) && last.result_ != nullptr)) return failure;
  }
  if (last.result_ == nullptr) return base::Error(OneLine(PQerrorMessage(conn_)));
  cancelled_after_commit_ = watch.warned_after_cancel();
  return last;
}

namespace {

std::string_view Scheme(std::string_view uri) {
  for (std::string_view scheme : kServerSchemes) {
    if (uri.starts_with(scheme)) return scheme;
  }
  return kServerSchemes[0];
}

// Whether `uri` has an "@" that libpq does not take as the end of the
// user-info. libpq looks for the user-info up to the first "@" or "/" after
// the scheme; any "@" after that one lands in a host, port, database or
// parameter as it parses the rest.
bool HasStrayAt(std::string_view uri) {
  const size_t scheme = uri.find("://");
  size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  const size_t end = uri.find_first_of("@/", start);
  if (end != std::string_view::npos && uri[end] == '@') start = end + 1;
  return uri.find('@', start) != std::string_view::npos;
}

// libpq's reasons for a URI it cannot parse, each in words of our own:
// its message quotes the piece of the URI it stumbled on.
struct ParseFailure {
  std::string_view libpq_start;
  std::string_view reason;
};
constexpr ParseFailure kParseFailures[] = {
    {"invalid percent-encoded token", "a \"%\" that does not start a %XX escape"},
    {"forbidden value %00", "%00 in a percent-encoded value"},
    {"invalid URI query parameter", "a query parameter that libpq does not know"},
    {"missing key/value separator", "a query parameter without \"=\""},
    {"extra key/value separator", "a query parameter with more than one \"=\""},
    {"end of string reached when looking for matching \"]\"", "an IPv6 address without \"]\""},
    {"IPv6 host address may not be empty", "an empty IPv6 address"},
    {"unexpected character", "an unexpected character after an IPv6 address"},
};

// `text` with every byte but letters, digits, "-._~" and those in `keep`
// percent-encoded, so that the name reads back as the same setting.
std::string Encoded(std::string_view text, std::string_view keep = "") {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
        std::string_view("-._~").find(c) != std::string_view::npos ||
        keep.find(c) != std::string_view::npos) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    }
  }
  return out;
}

// The URI form of the user, hosts, ports and database: host names with
// their ports in the authority, as written in most URIs; socket directories
// (and lists whose ports do not pair with the hosts) as host= and port=
// parameters.
std::string NameOf(std::string_view scheme, std::string_view user, std::string_view host,
                   std::string_view port, std::string_view database) {
  const std::vector<std::string_view> hosts = SplitCommas(host);
  const std::vector<std::string_view> ports = SplitCommas(port);
  bool in_authority = ports.empty() || ports.size() == hosts.size();
  for (std::string_view h : hosts) {
    if (h.empty() || h.front() == '/' || h.front() == '@') in_authority = false;
  }
  std::string name(scheme);
  if (!user.empty()) name += Encoded(user) + "@";
  std::string query;
  if (in_authority) {
    for (size_t i = 0; i < hosts.size(); ++i) {
      if (i > 0) name += ",";
      // An IPv6 address goes in brackets.
      name += hosts[i].find(':') == std::string_view::npos ? Encoded(hosts[i])
                                                           : "[" + Encoded(hosts[i], ":") + "]";
      if (!ports.empty() && !ports[i].empty()) name += ":" + Encoded(ports[i]);
    }
  } else {
    if (!host.empty()) query += "host=" + Encoded(host, "/,");
    if (!port.empty()) {
      query += std::string(query.empty() ? "" : "&") + "port=" + Encoded(port, ",");
    }
  }
  if (!database.empty() || !query.empty()) name += "/" + Encoded(database);
  if (!query.empty()) name += "?" + query;
  return name;
}

}  // namespace

absl::StatusOr<PgUriNames> ParsePgUri(std::string_view uri) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(std::string(uri).c_str(), &error);
  if (options == nullptr) {
    std::string reason = "not a valid connection URI";
    if (error != nullptr) {
      const std::string_view libpq(error);
      for (const ParseFailure& failure : kParseFailures) {
        if (libpq.starts_with(failure.libpq_start)) {
          reason += ": ";
          reason += failure.reason;
          break;
        }
      }
      PQfreemem(error);
    }
    return base::Error(reason);
  }
  std::string user, host, port, database;
  for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (option->val == nullptr) continue;
    const std::string_view keyword(option->keyword);
    if (keyword == "user") user = option->val;
    if (keyword == "host") host = option->val;
    if (keyword == "port") port = option->val;
    if (keyword == "dbname") database = option->val;
  }
  PQconninfoFree(options);
  PgUriNames names;
  names.reasons_shown = !HasStrayAt(uri);
  names.name =
      names.reasons_shown ? NameOf(Scheme(uri), user, host, port, database) : HiddenPgUriName(uri);
  return names;
}

std::string HiddenPgUriName(std::string_view uri) { return std::string(Scheme(uri)) + "***"; }

}  // namespace jot::journal
