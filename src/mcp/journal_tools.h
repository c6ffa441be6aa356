// The journal and todo commands as MCP tools, one row each of the tool
// table (tool_table.h): each tool fills the same typed arguments the command
// line fills from its flags and calls the same core, so a tool's result and
// messages are the command line's.
#ifndef JOTLINE_MCP_JOURNAL_TOOLS_H_
#define JOTLINE_MCP_JOURNAL_TOOLS_H_

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "commands/held_store.h"
#include "journal/store.h"
#include "mcp/tool.h"

namespace jot::mcp {

// What a caller on another machine may reach, as its token says. The HTTP
// front end sets it before each request it hands the session.
struct RemoteCaller {
  bool may_write = false;  // a write token: the tools that change the journal too
  // The token's project: every call reads and writes only this project, and
  // what lies outside it is as if it did not exist. Empty: every project.
  std::string bound_project;
  // The project of a call that names none (the bound project, or the
  // endpoint's `?project=`). Empty: reads span every project and an add
  // stores no project.
  std::string default_project;
};

class JournalTools final : public ToolSet {
 public:
  // `db` is the --db value (empty: JOTLINE_DB or the default journal);
  // `project_root` is the absolute directory projects are inferred from and
  // relative paths resolved against; `max_result_bytes` (at least
  // kMinMaxResultBytes) is MaxResultBytes(). Fails when a tool schema cannot
  // be built.
  static absl::StatusOr<std::unique_ptr<JournalTools>> Create(
      std::string db, std::string project_root, size_t max_result_bytes = kDefaultMaxResultBytes);

  // A tool set for callers on other machines, over `store` (which must
  // outlive it): project values are stored project text
  // (CoreContext::projects_as_names), no directory is looked at, each call
  // is held to the caller set by SetCaller, and `backup` is offered
  // only with a `backup_dir`, taking a plain file name inside it.
  static absl::StatusOr<std::unique_ptr<JournalTools>> CreateRemote(
      commands::HeldStore& store, std::string backup_dir,
      size_t max_result_bytes = kDefaultMaxResultBytes);

  // The caller of the calls that follow (remote tool sets only; ignored by
  // the stdio one). Until the first SetCaller a remote set serves an
  // unbound caller that may only read.
  void SetCaller(RemoteCaller caller);

  const std::vector<ToolSpec>& Tools() const override { return tools_; }
  std::string_view Instructions() const override;
  size_t MaxResultBytes() const override { return max_result_bytes_; }
  std::string Narrowing(std::string_view name) const override;
  ToolOutcome Call(std::string_view name, const base::JsonValue& arguments,
                   std::string_view text) override;
  const std::vector<PromptSpec>& Prompts() const override;
  PromptOutcome GetPrompt(std::string_view name,
                          const std::map<std::string, std::string>& arguments) override;

 private:
  JournalTools(std::unique_ptr<commands::HeldStore> own_store, commands::HeldStore& store,
               std::string project_root, size_t max_result_bytes, std::vector<ToolSpec> tools)
      : own_store_(std::move(own_store)),
        store_(store),
        project_root_(std::move(project_root)),
        max_result_bytes_(max_result_bytes),
        tools_(std::move(tools)) {}

  // The stdio tool set's journal, opened at the first call and kept, so
  // that every call after the first skips the open; checked before each
  // call against a replaced file. Null for a remote tool set, whose store
  // the front end owns.
  std::unique_ptr<commands::HeldStore> own_store_;
  commands::HeldStore& store_;
  std::string project_root_;
  size_t max_result_bytes_;
  std::vector<ToolSpec> tools_;
  // A remote tool set: projects are names, calls are held to `caller_`,
  // and backups go into `backup_dir_` (none when it is empty).
  bool remote_ = false;
  std::string backup_dir_;
  RemoteCaller caller_;
};

// The tool specifications, in their fixed order.
absl::StatusOr<std::vector<ToolSpec>> JournalToolSpecs();

}  // namespace jot::mcp

#endif  // JOTLINE_MCP_JOURNAL_TOOLS_H_
