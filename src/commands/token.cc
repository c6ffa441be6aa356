// The token commands: add (prints the new token's text, the only time it
// is shown), list (never a secret, digest or lookup) and revoke.
#include "journal/token.h"

#include <string>
#include <vector>

#include "base/json_writer.h"
#include "base/status.h"
#include "commands/commands.h"
#include "journal/project.h"
#include "journal/project_naming.h"

namespace jot::commands {

using Command = JournalCommand;

void DefineTokenFlags(const CommandRow& row, base::FlagSet& set, CommandArgs& args) {
  JournalFlags& flags = args.journal;
  set.String("db", &flags.db, "", "SQLite path");
  if (row.journal == Command::kTokenAdd) {
    set.String("scope", &flags.scope, "", "read (only the tools that change nothing) or write");
    set.String("project", &flags.project, "",
               "the one project the token may reach, as list --project reads it");
  }
}

// The command bodies below lean on these checks: TokenAddCore and TokenRevokeCore read
// positional[0] without looking at the size, and TokenAddCore dereferences the parsed scope
// without testing it. Loosening a check here means adding one there.
absl::Status ValidateTokenCommand(const CommandRow& row, CommandArgs& args) {
  if (row.journal == Command::kTokenList) {
    if (!args.positional.empty()) return base::Error("unexpected positional arguments");
    return absl::OkStatus();
  }
  if (args.positional.size() != 1) {
    return base::Error("token " + std::string(row.name) + " requires one token name");
  }
  JOT_RETURN_IF_ERROR(journal::CheckTokenName(args.positional[0]));
  // Only add defines --scope, so revoke must not be held to it.
  if (row.journal == Command::kTokenAdd && !journal::ParseTokenScope(args.journal.scope)) {
    return base::Error("--scope must be read or write");
  }
  return absl::OkStatus();
}

absl::StatusOr<CommandResult> TokenAddCore(CoreContext& context, const CommandArgs& args) {
  const JournalFlags& flags = args.journal;
  std::string project = flags.project;
  // Without projects_as_names, the flag is resolved against the store and the working directory,
  // and a failure there ends the command before any token is made. With it, the flag's text goes
  // to AddToken as it stands.
  if (!context.projects_as_names) {
    journal::CommandNaming naming(context.store);
    JOT_ASSIGN_OR_RETURN(project,
                         journal::FilterProject(naming, flags.project, context.working_directory));
  }
  const std::string& name = args.positional[0];
  // The scope is parsed a second time because validation keeps only the yes or no, not the parsed
  // value.
  JOT_ASSIGN_OR_RETURN(
      const std::string token,
      journal::AddToken(context.store, name, *journal::ParseTokenScope(flags.scope), project));
  CommandResult result;
  result.json = base::JsonStringMap({{"name", name}, {"token", token}});
  return result;
}

absl::StatusOr<CommandResult> TokenListCore(CoreContext& context, const CommandArgs&) {
  JOT_ASSIGN_OR_RETURN(const std::vector<journal::TokenRecord> tokens,
                       journal::ListTokens(context.store));
  CommandResult result;
  result.json = "[";
  // The comma goes before every element but the first, so no tokens give "[]" and two give
  // "[{...},{...}]" with nothing trailing.
  for (size_t i = 0; i < tokens.size(); ++i) {
    const journal::TokenRecord& token = tokens[i];
    if (i > 0) result.json += ",";
    // Members sorted; an empty project or last use is null, as a todo's
    // missing completion is.
    base::JsonObjectWriter writer(&result.json);
    writer.String("created_at", token.created_at);
    if (token.last_used_at.empty()) {
      writer.Null("last_used_at");
    } else {
      writer.String("last_used_at", token.last_used_at);
    }
    writer.String("name", token.name);
    if (token.project.empty()) {
      writer.Null("project");
    } else {
      writer.String("project", token.project);
    }
    writer.String("scope", journal::TokenScopeText(token.scope));
    // The writer was given result.json itself, so the object has to be finished before the next
    // comma or the closing bracket is appended to the same string.
    writer.Finish();
  }
  result.json += "]";
  return result;
}

absl::StatusOr<CommandResult> TokenRevokeCore(CoreContext& context, const CommandArgs& args) {
  const std::string& name = args.positional[0];
  // A failed revocation returns here, so "revoked" is reported only after RevokeToken has
  // succeeded.
  JOT_RETURN_IF_ERROR(journal::RevokeToken(context.store, name));
  CommandResult result;
  result.json = base::JsonStringMap({{"name", name}, {"status", "revoked"}});
  return result;
}

}  // namespace jot::commands
