/*
 * Plays both ends of a serve test: it starts the jotline binary as a child process and talks to it
 * over raw loopback sockets. The server is told to listen on port 0, and its real port is read
 * back from its log, so a connection can be opened once the ServeProcess constructor has found
 * that line. Requests are built as plain strings, so tests can send malformed ones, and answers
 * are parsed from a buffer kept per connection. Child processes are reaped here, and setup
 * problems are reported as test failures instead of exceptions.
 */
#include "serve/serve_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>
#include <regex>
#include <sstream>
#include <thread>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/strip.h"
#include "e2e/harness.h"

namespace jot::testing {
namespace {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

// Ends just before the port digits, so the port starts at the match position plus this text's
// length.
constexpr std::string_view kListening = "jotline serve: listening on http://127.0.0.1:";

// Milliseconds left until `deadline`, at least 0.
int MillisLeft(SteadyClock::time_point deadline) {
  // The cast drops fractions, so with 0.4 ms left this gives 0 and the next poll just looks
  // without waiting.
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - SteadyClock::now()).count();
  // A negative timeout would make poll wait without limit, hence the floor at 0.
  return left > 0 ? static_cast<int>(left) : 0;
}

// Parses one answer from the front of `buffer`; nullopt while incomplete.
// `consumed` is its length.
std::optional<HttpAnswer> ParseAnswer(const std::string& buffer, size_t* consumed) {
  // Nothing is parsed until the blank line has arrived, so a header cut in the middle counts as
  // incomplete, not as broken.
  const size_t head_end = buffer.find("\r\n\r\n");
  if (head_end == std::string::npos) return std::nullopt;
  HttpAnswer answer;
  std::istringstream head(buffer.substr(0, head_end));
  std::string line;
  std::getline(head, line);
  // "HTTP/1.1 200 OK"
  const size_t space = line.find(' ');
  // A status line without a readable code still yields an answer, with status -1, so a test sees a
  // wrong status rather than a timeout.
  if (space == std::string::npos || !absl::SimpleAtoi(line.substr(space + 1, 3), &answer.status)) {
    answer.status = -1;
  }
  // Stays 0 when there is no Content-Length: the body is then empty, and bytes after the header
  // are left for the next parse.
  size_t length = 0;
  while (std::getline(head, line)) {
    // getline splits at the line feed and leaves the carriage return. The last header line has
    // none, because the buffer was cut before the closing blank line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = absl::AsciiStrToLower(line.substr(0, colon));
    std::string value(absl::StripAsciiWhitespace(line.substr(colon + 1)));
    if (name == "content-length") (void)absl::SimpleAtoi(value, &length);
    answer.headers.emplace_back(std::move(name), std::move(value));
  }
  const size_t body_start = head_end + 4;
  // With the blank line at offset 40 and a length of 5, the body starts at 44 and 49 bytes are
  // needed; at 48 the caller must read more.
  if (buffer.size() < body_start + length) return std::nullopt;
  answer.body = buffer.substr(body_start, length);
  *consumed = body_start + length;
  return answer;
}

}  // namespace

// The comparison is exact and the stored names were lower-cased while parsing, so callers must
// pass lower case, such as "allow".
std::vector<std::string> HttpAnswer::Values(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : headers) {
    if (key == name) values.push_back(value);
  }
  return values;
}

// Repeated headers are joined in order of arrival, so values a and b give "a, b". A missing header
// and an empty one both give an empty string.
std::string HttpAnswer::Header(std::string_view name) const {
  std::string joined;
  for (const std::string& value : Values(name)) {
    if (!joined.empty()) joined += ", ";
    joined += value;
  }
  return joined;
}

// Lets a failed expectation print the answer; the body is cut at 2000 bytes to keep the test
// output readable.
std::ostream& operator<<(std::ostream& os, const HttpAnswer& answer) {
  os << "HTTP " << answer.status << "\n";
  for (const auto& [name, value] : answer.headers) os << name << ": " << value << "\n";
  return os << "\n" << answer.body.substr(0, 2000);
}

// A failed connect leaves fd_ at -1 and reports nothing here. Send then returns false, Read gives
// nullopt and ClosedWithin gives true.
HttpConnection::HttpConnection(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  // Without this, small writes could be held back and merged, which would spoil tests that send a
  // request byte by byte.
  const int one = 1;
  (void)::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// The source is left with -1 so that its destructor doesn't close the socket now owned here.
// Unread bytes move along with the socket.
HttpConnection::HttpConnection(HttpConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)) {}

HttpConnection& HttpConnection::operator=(HttpConnection&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}

HttpConnection::~HttpConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool HttpConnection::Send(std::string_view bytes) {
  if (fd_ < 0) return false;
  while (!bytes.empty()) {
    // send may take just part of the bytes, so the loop continues with the rest. MSG_NOSIGNAL
    // turns a write to a closed peer into an error return instead of a SIGPIPE that would end the
    // test program.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::optional<HttpAnswer> HttpConnection::Read(milliseconds timeout) {
  if (fd_ < 0) return std::nullopt;
  const auto deadline = SteadyClock::now() + timeout;
  while (true) {
    size_t consumed = 0;
    // The buffer is tried before the socket: when two pipelined answers arrive in one recv, the
    // second Read finds its answer here and would otherwise wait for bytes that never come.
    if (std::optional<HttpAnswer> answer = ParseAnswer(buffer_, &consumed)) {
      buffer_.erase(0, consumed);
      return answer;
    }
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, MillisLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    // Timeout, close and socket error all come back as nullopt; a partial answer stays in the
    // buffer.
    if (ready <= 0) return std::nullopt;
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

// Bytes that arrive while waiting are thrown away, so read any wanted answer first. A reset counts
// as closed just like an orderly end.
bool HttpConnection::ClosedWithin(milliseconds timeout) {
  if (fd_ < 0) return true;
  const auto deadline = SteadyClock::now() + timeout;
  while (true) {
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, MillisLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
  }
}

std::optional<HttpAnswer> HttpConnection::RoundTrip(std::string_view bytes, milliseconds timeout) {
  // If the server answers and closes while the request is still being written, Send can fail and
  // that answer is not read. Tests expecting an early refusal call Send and Read themselves.
  if (!Send(bytes)) return std::nullopt;
  return Read(timeout);
}

std::string RequestBytes(std::string_view method, std::string_view target, int port,
                         const std::vector<std::string>& headers, std::string_view body) {
  std::string out;
  out.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
  bool has_host = false;
  for (const std::string& header : headers) {
    // A caller's own Host header suppresses the default one, which lets a test send two of them
    // and know the exact count.
    if (absl::StartsWithIgnoreCase(header, "host:")) has_host = true;
  }
  if (!has_host) out += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const std::string& header : headers) out += header + "\r\n";
  // A POST with no body still announces "Content-Length: 0", while a GET without a body gets no
  // length header.
  if (!body.empty() || method == "POST") {
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  out += "\r\n";
  out.append(body);
  return out;
}

std::string McpRequest(int port, std::string_view token, std::string_view body,
                       const std::vector<std::string>& extra, std::string_view target) {
  std::vector<std::string> headers = {"Content-Type: application/json",
                                      "Accept: application/json, text/event-stream"};
  if (!token.empty()) headers.push_back("Authorization: Bearer " + std::string(token));
  // Extra headers are added after the defaults, not in place of them: passing another Content-Type
  // here sends two.
  headers.insert(headers.end(), extra.begin(), extra.end());
  return RequestBytes("POST", target, port, headers, body);
}

// Tool name and arguments are pasted in unescaped, so the arguments must already be a JSON value,
// such as {}.
std::string ToolCallMessage(int id, std::string_view tool, std::string_view arguments) {
  std::string out = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                    R"(,"method":"tools/call","params":{"name":")";
  out.append(tool).append(R"(","arguments":)").append(arguments).append("}}");
  return out;
}

// The key goes into both the summary and event_key, so "busy-3" gives the summary "Keyed add
// busy-3". Extra members are raw JSON pairs without a leading comma.
std::string KeyedAddMessage(int id, std::string_view key, std::string_view extra_members) {
  std::string arguments = R"({"kind":"decision","summary":"Keyed add )";
  arguments.append(key).append(R"(","event_key":")").append(key).append("\"");
  if (!extra_members.empty()) arguments.append(",").append(extra_members);
  arguments += "}";
  return ToolCallMessage(id, "add_entry", arguments);
}

// A failed tool call can still carry a result, marked isError, so finding a result is not enough.
// The match is on compact JSON text, without spaces after the colons.
bool ToolSucceeded(std::string_view body) {
  return body.find(R"("result":)") != std::string_view::npos &&
         body.find(R"("isError":true)") == std::string_view::npos &&
         body.find(R"("error":{)") == std::string_view::npos;
}

std::string EntryId(std::string_view body) {
  // The optional backslashes also match an id inside JSON that is itself quoted within a string.
  // Numeric request ids don't match, and the first match wins.
  static const std::regex kId(R"re(\\?"id\\?":\\?"([0-9A-Z]{26})\\?")re");
  std::match_results<std::string_view::const_iterator> match;
  if (std::regex_search(body.begin(), body.end(), match, kId)) return match[1].str();
  return "";
}

ServeProcess::ServeProcess(const std::vector<std::string>& args,
                           const std::vector<std::string>& env, const std::string& cwd,
                           const std::string& log_path)
    : log_path_(log_path) {
  ::signal(SIGPIPE, SIG_IGN);
  // Truncating matters: a listening line left by an earlier server in the same log would yield a
  // stale port.
  const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log < 0) {
    ADD_FAILURE() << "open " << log_path << ": " << std::strerror(errno);
    return;
  }
  std::vector<std::string> argv = {"serve", "--listen", "127.0.0.1:0"};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildStreams streams;
  streams.in = ChildStreams::kDevNull;
  streams.out = ChildStreams::kDevNull;
  streams.err = log;
  pid_ = SpawnJotline(argv, env, cwd, streams);
  ::close(log);
  if (pid_ <= 0) return;
  const auto deadline = SteadyClock::now() + std::chrono::seconds(20);
  while (SteadyClock::now() < deadline) {
    const std::string text = Log();
    const size_t at = text.find(kListening);
    // The log may be read while the line is being written; without waiting for its newline, port
    // 41873 could be taken as 418.
    if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
      (void)absl::SimpleAtoi(
          text.substr(at + kListening.size(),
                      text.find('/', at + kListening.size()) - at - kListening.size()),
          &port_);
      if (port_ > 0) return;
    }
    int status = 0;
    // A child that ended early is noticed at once instead of after 20 s. It has been reaped by
    // this call, so pid_ is cleared to keep Kill from signalling a process number that may be
    // reused.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      ADD_FAILURE() << "jotline serve ended before listening: " << Log();
      return;
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
  ADD_FAILURE() << "jotline serve wrote no listening line within 20 s: " << Log();
}

ServeProcess::~ServeProcess() { Kill(); }

std::string ServeProcess::Log() const {
  std::ifstream in(log_path_, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Returns the exit status, -1 if there is no child or a signal ended it, and -2 if it outlived the
// wait and had to be killed.
int ServeProcess::Terminate(std::chrono::seconds wait) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  const auto deadline = SteadyClock::now() + wait;
  while (SteadyClock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
  Kill();
  return -2;
}

// Waits until the child is really gone, so a new server can be started on the same journal
// afterwards. Calling it again does nothing.
void ServeProcess::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

// Needs a live child, so call it before Terminate or Kill; it gives 0 otherwise. A line "VmHWM:
// 5120 kB" gives 5120.
long ServeProcess::PeakRssKib() const {
  if (pid_ <= 0) return 0;
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    long kib = 0;
    if (line.rfind("VmHWM:", 0) == 0 &&
        absl::SimpleAtoi(absl::StripSuffix(absl::StripAsciiWhitespace(line.substr(6)), " kB"),
                         &kib)) {
      return kib;
    }
  }
  return 0;
}

RunResult RunJotline(const std::vector<std::string>& args, const std::vector<std::string>& env,
                     const std::string& cwd) {
  RunResult result;
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return result;
  }
  ChildStreams streams;
  streams.in = ChildStreams::kDevNull;
  streams.out = out[1];
  streams.err = err[1];
  // The parent closes its write ends right after the spawn, since a pipe reports its end only once
  // no process holds it open for writing.
  const pid_t pid = SpawnJotline(args, env, cwd, streams);
  ::close(out[1]);
  ::close(err[1]);
  // Both pipes are drained together so that neither fills while the other
  // is read.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // poll skips negative descriptors, so a finished pipe set to -1 drops out while the other is
      // still read.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[65536];
      const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        sinks[i]->append(chunk, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  if (pid > 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return result;
}

std::string AddToken(const std::string& name, const std::string& scope, const std::string& db,
                     const std::vector<std::string>& env, const std::string& cwd,
                     const std::string& project) {
  std::vector<std::string> args = {"token", "add", name, "--scope", scope, "--db", db};
  if (!project.empty()) {
    args.push_back("--project");
    args.push_back(project);
  }
  const RunResult made = RunJotline(args, env, cwd);
  static const std::regex kSecret(R"re("token":"(jtk_[0-9a-f]{16}_[0-9a-f]{64})")re");
  std::smatch match;
  // On failure the output is shown and an empty token returned, with which McpRequest sends no
  // Authorization header.
  if (made.status != 0 || !std::regex_search(made.out, match, kSecret)) {
    ADD_FAILURE() << "token add " << name << ": status " << made.status << "\n"
                  << made.out << made.err;
    return "";
  }
  return match[1].str();
}

std::vector<std::string> ServeTest::Env(const std::string& db) const {
  return ChildEnvironment(tmp() + "/home", db);
}

std::unique_ptr<ServeProcess> ServeTest::Serve(const std::string& db,
                                               const std::vector<std::string>& args) {
  std::vector<std::string> all = {"--db", db};
  all.insert(all.end(), args.begin(), args.end());
  // The counter gives each server its own log, so a restart within one test keeps the earlier
  // server's output.
  return std::make_unique<ServeProcess>(all, Env(db), cwd(),
                                        tmp() + "/serve-" + std::to_string(logs_++) + ".log");
}

std::string ServeTest::Token(const std::string& db, const std::string& name,
                             const std::string& scope, const std::string& project) {
  return AddToken(name, scope, db, Env(db), cwd(), project);
}

}  // namespace jot::testing
