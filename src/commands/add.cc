// The add command: one JSON object from standard input (or decoded already
// by a front end) becomes one journal entry, stored at most once per project
// and event key.
#include <string>
#include <vector>

#include "base/json_reader.h"
#include "base/json_writer.h"
#include "base/status.h"
#include "commands/commands.h"
#include "commands/json_input.h"
#include "commands/project_values.h"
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
                          const std::string& working_directory, journal::Input& input) {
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
  // The one JSON text that decodes to the empty string is "", so the decoded
  // value says it; the input need not be read again.
  const base::JsonValue* member = object.LastMember("project");
  if (member != nullptr && member->type == base::JsonValue::Type::kString && member->text.empty()) {
    return "";
  }
  return working_directory;
}

// The JSON input, read from `in` as the command line gives it; `value` is
// the one value read, whose raw text lies in `text`.
absl::Status ReadInput(base::InputStream& in, std::string& text, base::JsonValue& value,
                       journal::Input& input) {
  JOT_ASSIGN_OR_RETURN(text, ReadJsonInput(in));
  base::JsonReader reader(text);
  JOT_ASSIGN_OR_RETURN(value, reader.Next());
  JOT_RETURN_IF_ERROR(base::DecodeJsonObject(value, InputFields(input)));
  if (!reader.AtEnd()) return base::Error("expected exactly one JSON object");
  return absl::OkStatus();
}

}  // namespace

bool AddInputHasEventKey(const CommandArgs& args) {
  if (args.decoded_input == nullptr) return false;
  journal::Input input;
  if (!base::DecodeJsonObject(*args.decoded_input, InputFields(input)).ok()) return false;
  return !input.event_key.empty();
}

absl::StatusOr<CommandResult> AddCore(CoreContext& context, const CommandArgs& args) {
  const JournalFlags& flags = args.journal;
  if (flags.json != "-") return base::Error("use --json - to read stdin");

  journal::Input input;
  std::string read_text;
  base::JsonValue read_value;
  if (args.decoded_input != nullptr) {
    JOT_RETURN_IF_ERROR(
        CheckJsonInputSize(args.decoded_input->RawText(args.decoded_input_text).size()));
    JOT_RETURN_IF_ERROR(base::DecodeJsonObject(*args.decoded_input, InputFields(input)));
  } else {
    JOT_RETURN_IF_ERROR(ReadInput(context.in, read_text, read_value, input));
  }
  const base::JsonValue& value = args.decoded_input != nullptr ? *args.decoded_input : read_value;
  if (value.type == base::JsonValue::Type::kNull) {
    return base::Error("expected one JSON object");
  }

  const std::string base = ChooseProject(flags, value, context.working_directory, input);
  JOT_ASSIGN_OR_RETURN(const journal::AddResult added,
                       journal::Add(context.store, base, input, ProjectValuesOf(context)));
  CommandResult result;
  result.json = StatusJson(added.entry.id, added.created ? "created" : "existing");
  return result;
}

}  // namespace jot::commands
