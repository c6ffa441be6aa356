// A real `jotline mcp` process for command tests: JSON-RPC lines in, answer
// lines out, its exit status at the end.
#ifndef JOTLINE_TESTS_E2E_MCP_CHILD_H_
#define JOTLINE_TESTS_E2E_MCP_CHILD_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace jot::testing {

class McpChild {
 public:
  // Starts the binary under test with `args`, exactly the environment `env`
  // ("NAME=value" each) and the working directory `cwd`.
  McpChild(const std::vector<std::string>& args, const std::vector<std::string>& env,
           const std::string& cwd);
  McpChild(const McpChild&) = delete;
  McpChild& operator=(const McpChild&) = delete;
  ~McpChild();

  // Sends one message and returns the answer line (without its newline), or
  // "" after 20 s without one.
  std::string Call(const std::string& line);

  // Closes the input and returns the exit status (-1 on a signal).
  int Finish();

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffer_;
};

// A tools/call request line: the id, the tool's name and the arguments
// object's text.
std::string ToolCall(int id, const std::string& tool, const std::string& arguments);

}  // namespace jot::testing

#endif  // JOTLINE_TESTS_E2E_MCP_CHILD_H_
