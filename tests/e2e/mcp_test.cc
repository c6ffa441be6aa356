// `jotline mcp` as a client meets it, on both backends: one server answering
// several calls, and other runs of the program working on the same journal
// while the server sits idle between calls.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "e2e/harness.h"

extern char** environ;

namespace jot::testing {
namespace {

// A running `jotline mcp`: lines in, answer lines out.
class McpChild {
 public:
  McpChild(const std::vector<std::string>& args, const std::vector<std::string>& env,
           const std::string& cwd) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv_text = {JotlineBinary()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = env;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~McpChild() { (void)Finish(); }

  // Sends one message and returns the answer line (without its newline), or
  // "" after 20 s without one.
  std::string Call(const std::string& line) {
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

  // Closes the input and returns the exit status (-1 on a signal).
  int Finish() {
    if (pid_ <= 0) return -1;
    if (to_ >= 0) ::close(to_);
    to_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    if (from_ >= 0) ::close(from_);
    from_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffer_;
};

std::string ToolCall(int id, const std::string& tool, const std::string& arguments) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":")" + tool + R"(","arguments":)" + arguments +
         "}}";
}

using McpTest = JotlineTest;

// The server keeps its journal open, but between two messages it holds no
// lock and no transaction: other runs write, back up and read meanwhile.
TEST_F(McpTest, AnIdleServerBlocksNobody) {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + tmp() + "/home",
                                  "JOTLINE_DB=" + db(), "JOTLINE_TIMEZONE=UTC"};
  McpChild server({"mcp"}, env, cwd());
  const std::string added = server.Call(ToolCall(
      1, "add_entry", R"({"kind":"decision","summary":"From the server","event_key":"s1"})"));
  ASSERT_NE(added.find(R"("status":"created")"), std::string::npos) << added;

  SetEnv("JOTLINE_TIMEZONE", "UTC");
  const std::string cli_id = MustCreate({"add"}, R"({"kind":"release","summary":"From the CLI"})");
  ExpectOk(Jot({"backup", "--output", tmp() + "/snap.db"}));
  ExpectOk(Jot({"todo", "add", "From the CLI"}));
  // The retry through the command line finds what the server stored.
  const CommandResult retry =
      Jot({"add"}, R"({"kind":"decision","summary":"From the server","event_key":"s1"})");
  EXPECT_FALSE(retry.StatusId("existing").empty()) << retry;

  const std::string listed = server.Call(ToolCall(2, "list_entries", "{}"));
  EXPECT_NE(listed.find(cli_id), std::string::npos) << listed;
  const std::string todos = server.Call(ToolCall(3, "todo_list", "{}"));
  EXPECT_NE(todos.find("From the CLI"), std::string::npos) << todos;
  EXPECT_EQ(server.Finish(), 0);
}

// Failures are results with the command line's message; an unknown tool is
// a protocol error; the server ends cleanly at the end of its input.
TEST_F(McpTest, FailuresAreResultsAndTheServerEndsWithItsInput) {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + tmp() + "/home",
                                  "JOTLINE_DB=" + db()};
  McpChild server({"mcp"}, env, cwd());
  const std::string missing = server.Call(ToolCall(1, "show_entry", R"({"id":"NOPE"})"));
  EXPECT_NE(missing.find(R"("isError":true)"), std::string::npos) << missing;
  EXPECT_NE(missing.find("entry not found: NOPE"), std::string::npos) << missing;
  const std::string unknown = server.Call(ToolCall(2, "drop_tables", "{}"));
  EXPECT_NE(unknown.find(R"("code":-32602)"), std::string::npos) << unknown;
  EXPECT_EQ(server.Finish(), 0);
}

}  // namespace
}  // namespace jot::testing
