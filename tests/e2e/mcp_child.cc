/*
 * Talks to a child process over two pipes, one for its standard input and one for its standard
 * output. Call writes a line and reads until a newline arrives, keeping any surplus in a buffer
 * for the next call. Finish ends the conversation and collects the exit status; the destructor
 * runs it too.
 */
#include "e2e/mcp_child.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "e2e/harness.h"

namespace jot::testing {

McpChild::McpChild(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   const std::string& cwd) {
  int in[2], out[2];
  // Close-on-exec keeps the child from inheriting the write end of its own input, which would hide
  // the end of file that Finish relies on.
  if (::pipe2(in, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  ChildStreams streams;
  streams.in = in[0];
  streams.out = out[1];
  pid_ = SpawnJotline(args, env, cwd, streams);
  ::close(in[0]);
  ::close(out[1]);
  to_ = in[1];
  from_ = out[0];
}

McpChild::~McpChild() { (void)Finish(); }

std::string McpChild::Call(const std::string& line) {
  const std::string message = line + "\n";
  if (::write(to_, message.data(), message.size()) != static_cast<ssize_t>(message.size())) {
    return "";
  }
  while (true) {
    const size_t newline = buffer_.find('\n');
    if (newline != std::string::npos) {
      std::string answer = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return answer;
    }
    pollfd p{from_, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) return "";
    char chunk[65536];
    const ssize_t n = ::read(from_, chunk, sizeof chunk);
    if (n <= 0) return "";
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

int McpChild::Finish() {
  if (to_ >= 0) ::close(to_);
  to_ = -1;
  // Reached when no child was started or it was already waited for, so a repeated Finish is
  // harmless.
  if (pid_ <= 0) {
    if (from_ >= 0) ::close(from_);
    from_ = -1;
    return -1;
  }
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  if (from_ >= 0) ::close(from_);
  from_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// `arguments` must already be valid JSON, such as {}; nothing is escaped here.
std::string ToolCall(int id, const std::string& tool, const std::string& arguments) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":")" + tool + R"(","arguments":)" + arguments +
         "}}";
}

}  // namespace jot::testing
