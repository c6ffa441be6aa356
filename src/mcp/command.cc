// `jotline mcp`: the journal and todo commands as tools of a Model Context
// Protocol server on standard input and output.
#include "mcp/command.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/flags.h"
#include "base/fs.h"
#include "base/status.h"
#include "commands/info.h"
#include "mcp/journal_tools.h"
#include "mcp/session.h"

namespace jot::mcp {

absl::StatusOr<int> RunMcp(const std::vector<std::string>& args, int in_fd, base::Output& out,
                           base::Output& err) {
  std::string db;
  std::string project_root;
  int64_t max_result_bytes = static_cast<int64_t>(kDefaultMaxResultBytes);
  base::FlagSet set("mcp", &err);
  set.String("db", &db, "", "SQLite path");
  set.String("project-root", &project_root, "",
             "directory projects are inferred from (default $JOTLINE_PROJECT_ROOT, else the "
             "working directory)");
  set.Int("max-result-bytes", &max_result_bytes, static_cast<int64_t>(kDefaultMaxResultBytes),
          "longest answer line to a tool call, newline included (at least 65536)");
  JOT_ASSIGN_OR_RETURN(const bool parsed, set.ParseFlagsOnly(args));
  if (!parsed) return 0;  // help was asked for
  if (max_result_bytes < static_cast<int64_t>(kMinMaxResultBytes)) {
    return base::Error("--max-result-bytes must be at least " + std::to_string(kMinMaxResultBytes));
  }

  if (project_root.empty()) {
    const char* from_environment = std::getenv("JOTLINE_PROJECT_ROOT");
    if (from_environment != nullptr) project_root = from_environment;
  }
  if (project_root.empty()) {
    JOT_ASSIGN_OR_RETURN(project_root, base::CurrentDirectory());
  } else {
    JOT_ASSIGN_OR_RETURN(project_root, base::AbsolutePath(project_root));
  }
  // Said once, where the person who started the server looks; journal_info
  // says it to the agent.
  if (const std::string warning = commands::ProjectRootWarning(project_root); !warning.empty()) {
    (void)err.Write("jotline mcp: warning: " + warning + "\n");
  }
  JOT_ASSIGN_OR_RETURN(
      std::unique_ptr<JournalTools> tools,
      JournalTools::Create(db, project_root, static_cast<size_t>(max_result_bytes)));
  return ServeMcp(in_fd, out, err, *tools, JOTLINE_VERSION);
}

}  // namespace jot::mcp
