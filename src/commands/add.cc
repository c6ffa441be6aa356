// The add command: one JSON object from standard input becomes one journal
// entry, stored at most once per project and event key.
#include <string>
#include <vector>

#include "base/json_reader.h"
#include "base/json_writer.h"
#include "base/status.h"
#include "commands/commands.h"
#include "commands/json_input.h"
#include "journal/entry.h"
#include "journal/entry_add.h"

namespace jot::commands {
namespace {

std::vector<base::JsonField> InputFields(journal::Input& input) {
  return {
      {"tags", &input.tags},           {"occurred_at", &input.occurred_at},
      {"timezone", &input.timezone},   {"project", &input.project},
      {"kind", &input.kind},           {"summary", &input.summary},
      {"details", &input.details},     {"source_ref", &input.source_ref},
      {"event_key", &input.event_key},
  };
}

// Where the entry's project comes from, strongest first. An empty base
// means no project: nothing is inferred from a directory.
std::string ChooseProject(const JournalFlags& flags, const base::JsonValue& object,
                          std::string_view text, const std::string& working_directory,
                          journal::Input& input) {
  if (flags.no_project) {
    input.project.clear();
    return "";
  }
  if (!flags.project.empty()) {
    input.project = flags.project;
    return working_directory;
  }
  // Only the member spelled exactly "project" holding exactly "" asks for no
  // project; "Project": "" or null still infer from the working directory.
  const base::JsonValue* raw = object.LastMember("project");
  if (raw != nullptr && raw->RawText(text) == "\"\"") return "";
  return working_directory;
}

}  // namespace

absl::StatusOr<CommandResult> AddCore(CoreContext& context, const CommandArgs& args) {
  const JournalFlags& flags = args.journal;
  if (flags.json != "-") return base::Error("use --json - to read stdin");

  JOT_ASSIGN_OR_RETURN(const std::string text, ReadJsonInput(context.in));
  base::JsonReader reader(text);
  JOT_ASSIGN_OR_RETURN(const base::JsonValue value, reader.Next());
  journal::Input input;
  JOT_RETURN_IF_ERROR(base::DecodeJsonObject(value, InputFields(input)));
  if (!reader.AtEnd()) return base::Error("expected exactly one JSON object");
  if (value.type == base::JsonValue::Type::kNull) {
    return base::Error("expected one JSON object");
  }

  const std::string base = ChooseProject(flags, value, text, context.working_directory, input);
  JOT_ASSIGN_OR_RETURN(const journal::AddResult added, journal::Add(context.store, base, input));
  CommandResult result;
  result.json = StatusJson(added.entry.id, added.created ? "created" : "existing");
  return result;
}

}  // namespace jot::commands
