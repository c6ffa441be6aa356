// The real `jotline serve` over a socket: it binds a free port and says
// which, answers an MCP call made with a token, takes a body up to the JSON
// input rule plus the envelope and refuses a longer one, and leaves with
// status 0 on SIGTERM.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace jot::testing {
namespace {

constexpr size_t kBodyLimit = (size_t{1} << 20) + (size_t{64} << 10);

// A served journal: the child and the read end of its standard error,
// stopped with SIGKILL if a test fails before its SIGTERM.
class ServeChild {
 public:
  ServeChild(const std::vector<std::string>& args, const std::vector<std::string>& env,
             const std::string& cwd) {
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      return;
    }
    ChildStreams streams;
    streams.in = ChildStreams::kDevNull;
    streams.out = ChildStreams::kDevNull;
    streams.err = err[1];
    pid_ = SpawnJotline(args, env, cwd, streams);
    ::close(err[1]);
    err_ = err[0];
  }
  ~ServeChild() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (err_ >= 0) ::close(err_);
  }
  ServeChild(const ServeChild&) = delete;
  ServeChild& operator=(const ServeChild&) = delete;

  // Standard error up to its first newline, or what came within 20 s.
  std::string FirstLine() {
    while (err_text_.find('\n') == std::string::npos && ReadSome()) {
    }
    return err_text_.substr(0, err_text_.find('\n'));
  }

  // SIGTERM, then the exit status (-1 on a signal) and all of standard error.
  int Stop(std::string* err) {
    ::kill(pid_, SIGTERM);
    while (ReadSome()) {
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    *err = err_text_;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  bool ReadSome() {
    pollfd p{err_, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) return false;
    char chunk[4096];
    const ssize_t n = ::read(err_, chunk, sizeof chunk);
    if (n <= 0) return false;
    err_text_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int err_ = -1;
  std::string err_text_;
};

// Sends `request` on a new connection to 127.0.0.1:`port` and returns
// everything read until the server closes it (or 20 s pass).
std::string Exchange(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    size_t sent = 0;
    while (sent < request.size()) {
      const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;  // a refused body may be cut off mid-way
      sent += static_cast<size_t>(n);
    }
    while (true) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) break;
      char chunk[65536];
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      answer.append(chunk, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return answer;
}

std::string Post(int port, const std::string& token, const std::string& body) {
  return Exchange(port, "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                            "\r\nAuthorization: Bearer " + token +
                            "\r\nContent-Type: application/json\r\nConnection: close\r\n"
                            "Content-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body);
}

using ServeCommandTest = JotlineTest;

TEST_F(ServeCommandTest, ServesAnMcpCallAndStopsOnSigterm) {
  const CommandResult added = Jot({"token", "add", "ci", "--scope", "write", "--db", db()});
  ASSERT_EQ(added.status, 0) << added;
  const size_t at = added.out.find("jtk_");
  ASSERT_NE(at, std::string::npos) << added;
  const std::string token = added.out.substr(at, added.out.find('"', at) - at);

  ServeChild server({"serve", "--listen", "127.0.0.1:0", "--db", db()},
                    {"PATH=/usr/bin:/bin", "HOME=" + tmp() + "/home"}, cwd());
  const std::string line = server.FirstLine();
  const std::string prefix = "jotline serve: listening on http://127.0.0.1:";
  ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
  const int port = std::stoi(line.substr(prefix.size()));
  ASSERT_GT(port, 0) << line;

  const std::string call =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"add_entry",)"
      R"("arguments":{"kind":"decision","summary":"Over HTTP"}}})";
  const std::string answer = Post(port, token, call);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find(R"(\"status\":\"created\")"), std::string::npos) << answer;

  // The envelope's room is the server's: a message padded to the limit is
  // served, one byte more is refused before the handler sees it.
  const std::string padded = call + std::string(kBodyLimit - call.size(), ' ');
  EXPECT_EQ(Post(port, token, padded).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_EQ(Post(port, token, padded + " ").rfind("HTTP/1.1 413 ", 0), 0u);

  std::string err;
  EXPECT_EQ(server.Stop(&err), 0) << err;
  EXPECT_NE(err.find(" POST /mcp 200 "), std::string::npos) << err;
  EXPECT_NE(err.find("token=ci"), std::string::npos) << err;
  EXPECT_EQ(err.find(token), std::string::npos) << "the access line never shows a token";
}

TEST_F(ServeCommandTest, RefusesFlagsBeforeItListens) {
  const std::string missing = tmp() + "/missing";
  testing::WriteFile(tmp() + "/file", "");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--tls-cert", "c.pem"}, "--tls-cert and --tls-key go together"},
      {{"--tls-key", "k.pem"}, "--tls-cert and --tls-key go together"},
      {{"--listen", "localhost:8787"},
       "--listen must be ADDRESS:PORT with a literal IPv4 or [IPv6] address"},
      {{"--listen", "127.0.0.1:70000"},
       "--listen must be ADDRESS:PORT with a literal IPv4 or [IPv6] address"},
      {{"--no-auth", "--listen", "0.0.0.0:0"}, "--no-auth needs a loopback --listen address"},
      {{"--no-auth", "--listen", "[::]:0"}, "--no-auth needs a loopback --listen address"},
      {{"--backup-dir", missing}, "--backup-dir must be an existing directory"},
      {{"--backup-dir", tmp() + "/file"}, "--backup-dir must be an existing directory"},
      {{"--allowed-origin", "https://app.example/path"},
       "--allowed-origin must be scheme://host[:port] without a path"},
      {{"--allowed-origin", "app.example"},
       "--allowed-origin must be scheme://host[:port] without a path"},
      {{"--max-result-bytes", "1000"}, "--max-result-bytes must be at least 65536"},
      {{"--workers", "0"}, "--workers must be at least 1"},
      {{"stray"}, "unexpected positional arguments"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"serve", "--listen", "127.0.0.1:0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CommandResult result = Jot(args);
    EXPECT_EQ(result.status, 1) << result;
    EXPECT_EQ(result.ErrorMessage(), c.message) << result;
  }
}

// A journal that cannot be opened fails the start with its own message.
TEST_F(ServeCommandTest, AJournalThatCannotBeOpenedFailsTheStart) {
  JOT_FILE_BACKEND_ONLY();
  testing::WriteFile(tmp() + "/not-a-journal.db", std::string(4096, 'x'));
  const CommandResult broken =
      Jot({"serve", "--listen", "127.0.0.1:0", "--db", tmp() + "/not-a-journal.db"});
  EXPECT_EQ(broken.status, 1) << broken;
  EXPECT_EQ(broken.err.find("listening"), std::string::npos) << broken;
  EXPECT_FALSE(broken.ErrorMessage().empty()) << broken;
}

}  // namespace
}  // namespace jot::testing
