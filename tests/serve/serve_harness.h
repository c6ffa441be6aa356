// The real `jotline serve` as a child for black-box tests of its HTTP face:
// the server started on a free loopback port (read from its listening
// line) and stopped however the test ends; raw connections that send any
// bytes and read one answer at a time; the requests the tests make most
// (a JSON-RPC message to /mcp with a bearer token) and tokens made with
// `jotline token add`.
#ifndef JOTLINE_TESTS_SERVE_SERVE_HARNESS_H_
#define JOTLINE_TESTS_SERVE_SERVE_HARNESS_H_

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reliability/reliability.h"

namespace jot::testing {

// One parsed HTTP answer. Header names are lower case, in the order sent.
struct HttpAnswer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Every value of header `name` (lower case).
  std::vector<std::string> Values(std::string_view name) const;
  // The one value of `name`, or "" when it is absent (a second value is
  // appended after ", " so that a test comparing it sees the repetition).
  std::string Header(std::string_view name) const;
};

std::ostream& operator<<(std::ostream& os, const HttpAnswer& answer);

// A TCP connection to 127.0.0.1:port, closed when the object goes away.
// Writes never raise SIGPIPE.
class HttpConnection {
 public:
  explicit HttpConnection(int port);
  HttpConnection(HttpConnection&& other) noexcept;
  HttpConnection& operator=(HttpConnection&& other) noexcept;
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;
  ~HttpConnection();

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Sends every byte; false when the connection refused them (reset,
  // closed, or not connected).
  bool Send(std::string_view bytes);

  // The next whole answer (its body by Content-Length), or nullopt when the
  // peer closed or reset first or `timeout` passed.
  std::optional<HttpAnswer> Read(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // True when the peer closes or resets the connection within `timeout`,
  // reading and dropping whatever arrives meanwhile.
  bool ClosedWithin(std::chrono::milliseconds timeout);

  // Send, then Read.
  std::optional<HttpAnswer> RoundTrip(std::string_view bytes,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  int fd_ = -1;
  std::string buffer_;  // bytes read past the last answer
};

// The bytes of one request: the request line, `Host: 127.0.0.1:PORT` unless
// `headers` holds a Host line, each of `headers` ("Name: value"), a
// Content-Length when there is a body or the method is POST, and the body.
std::string RequestBytes(std::string_view method, std::string_view target, int port,
                         const std::vector<std::string>& headers, std::string_view body = "");

// A POST /mcp request (or to `target`) carrying `body` as application/json
// with `Authorization: Bearer TOKEN` when `token` is not empty, and `extra`
// headers after those.
std::string McpRequest(int port, std::string_view token, std::string_view body,
                       const std::vector<std::string>& extra = {},
                       std::string_view target = "/mcp");

// A tools/call message of `tool` with the arguments object's text.
std::string ToolCallMessage(int id, std::string_view tool, std::string_view arguments);

// A keyed add_entry message, the summary naming the key.
std::string KeyedAddMessage(int id, std::string_view key, std::string_view extra_members = "");

// Whether an answer body is a successful tool result (not a JSON-RPC error,
// not isError).
bool ToolSucceeded(std::string_view body);

// The first entry ID (26 characters) an answer body names, or "".
std::string EntryId(std::string_view body);

// The `jotline serve` child. The constructor starts the program under test
// with `serve --listen 127.0.0.1:0 --db DB` and `args`, its standard error
// into `log_path`, and waits (up to 20 s) for the listening line; failures
// are test failures and leave port() at 0. The destructor kills it.
class ServeProcess {
 public:
  ServeProcess(const std::vector<std::string>& args, const std::vector<std::string>& env,
               const std::string& cwd, const std::string& log_path);
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;
  ~ServeProcess();

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // What the server wrote to standard error so far.
  std::string Log() const;

  // SIGTERM, then the exit status once it ends (-1 after a signal, -2 when
  // it outlives `wait`, after which it is killed).
  int Terminate(std::chrono::seconds wait = std::chrono::seconds(30));
  // SIGKILL and reap.
  void Kill();
  // Peak resident set size in KiB (VmHWM), 0 when unknown.
  long PeakRssKib() const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string log_path_;
};

// Runs the program under test (args, env, cwd) to its end; status, stdout
// and stderr. Used for `jotline token` and `jotline list` beside a server.
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};
RunResult RunJotline(const std::vector<std::string>& args, const std::vector<std::string>& env,
                     const std::string& cwd);

// The secret of `jotline token add NAME --scope SCOPE [--project P] --db DB`;
// fails the test and returns "" when the run does not print one.
std::string AddToken(const std::string& name, const std::string& scope, const std::string& db,
                     const std::vector<std::string>& env, const std::string& cwd,
                     const std::string& project = "");

// The base fixture of the serve tests: the reliability fixture (a scratch
// directory, its journal file db(), a working directory), with the server,
// tokens and runs beside it on a journal of the test's choosing.
class ServeTest : public ReliabilityTest {
 protected:
  // The environment of every child: ChildEnvironment of the scratch home
  // and `db`.
  std::vector<std::string> Env(const std::string& db) const;
  // A server on `db` with `args` after --db; its log in the scratch
  // directory.
  std::unique_ptr<ServeProcess> Serve(const std::string& db, const std::vector<std::string>& args);
  // AddToken on `db`.
  std::string Token(const std::string& db, const std::string& name, const std::string& scope,
                    const std::string& project = "");

 private:
  int logs_ = 0;
};

}  // namespace jot::testing

#endif  // JOTLINE_TESTS_SERVE_SERVE_HARNESS_H_
