// The import command: every entry and todo of a journal (a local file or a
// server journal) copied, with their IDs and maybe under renamed projects,
// into the journal that --db or JOTLINE_DB names.
#include "journal/import.h"

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "base/json_writer.h"
#include "base/status.h"
#include "commands/commands.h"
#include "commands/json_input.h"
#include "journal/open.h"

namespace jot::commands {
namespace {

// No stored row any front end made is over the longest line it reads.
constexpr size_t kMaxImportedValueBytes = kMaxFrontEndLine;

// ",\"invalid\":N" when some rows of the table failed the checks; absent
// otherwise, so an import of sound rows answers as it always has.
std::string InvalidCount(int64_t count) {
  return count == 0 ? "" : absl::StrCat(",\"invalid\":", count);
}

// ",\"mapped\":N" when --map-project was given, zero included: a mapping
// that met no row is worth seeing. Absent otherwise.
std::string MappedCount(bool mapping, int64_t count) {
  return mapping ? absl::StrCat(",\"mapped\":", count) : "";
}

std::string CountsJson(const journal::ImportCounts& counts, bool mapping) {
  // Members in sorted order, as in every status object.
  std::string json = absl::StrCat(
      "{\"entries\":{\"copied\":", counts.entries_copied, InvalidCount(counts.entries_invalid),
      MappedCount(mapping, counts.entries_mapped), ",\"present\":", counts.entries_present,
      ",\"refused\":", counts.refused_ids.size(), "}");
  if (!counts.invalid.empty()) {
    json += ",\"invalid\":[";
    for (size_t i = 0; i < counts.invalid.size(); ++i) {
      const journal::InvalidRow& row = counts.invalid[i];
      if (i > 0) json += ',';
      json += "{\"id\":";
      base::AppendJsonString(&json, row.id);
      json += ",\"reason\":";
      base::AppendJsonString(&json, row.reason);
      json += ",\"record\":";
      base::AppendJsonString(&json, row.record);
      json += '}';
    }
    json += ']';
  }
  // Only when the source held recaps, so an import without any answers as
  // it always has.
  if (counts.recaps_copied + counts.recaps_present + counts.recaps_refused + counts.recaps_invalid >
      0) {
    absl::StrAppend(&json, ",\"recaps\":{\"copied\":", counts.recaps_copied,
                    InvalidCount(counts.recaps_invalid), ",\"present\":", counts.recaps_present,
                    ",\"refused\":", counts.recaps_refused, "}");
  }
  json += ",\"refused\":";
  base::AppendJsonStringArray(&json, counts.refused_ids);
  absl::StrAppend(&json, ",\"status\":\"imported\",\"todos\":{\"copied\":", counts.todos_copied,
                  InvalidCount(counts.todos_invalid), MappedCount(mapping, counts.todos_mapped),
                  ",\"present\":", counts.todos_present, "}}");
  return json;
}

}  // namespace

absl::StatusOr<journal::ProjectMap> ParseProjectMap(const std::vector<std::string>& values) {
  journal::ProjectMap projects;
  for (const std::string& value : values) {
    // A project path may hold "=" but rarely does, and a repository name
    // never does: the first one splits.
    const size_t equals = value.find('=');
    if (equals == std::string::npos) return base::Error("--map-project must be OLD=NEW");
    std::string old_project = value.substr(0, equals);
    if (projects.count(old_project) != 0) {
      return base::Error("--map-project renames OLD twice: " + old_project);
    }
    projects.emplace(std::move(old_project), value.substr(equals + 1));
  }
  return projects;
}

absl::StatusOr<CommandResult> ImportCore(CoreContext& context, const CommandArgs& args) {
  JOT_ASSIGN_OR_RETURN(const journal::ProjectMap projects,
                       ParseProjectMap(args.journal.map_project));
  JOT_ASSIGN_OR_RETURN(
      std::unique_ptr<journal::ImportSource> source,
      journal::OpenImportSource(args.journal.from, static_cast<int>(kMaxImportedValueBytes)));
  const journal::TextRule rule = journal::TextRuleOf(context.store);

  // A progress line only for a person watching; agents read the result.
  auto progress = [&](const journal::ImportCounts& counts) {
    (void)context.progress.Write(absl::StrCat(
        "\rimport: ",
        counts.entries_copied + counts.entries_present +
            static_cast<int64_t>(counts.refused_ids.size()) + counts.entries_invalid,
        " entries, ", counts.todos_copied + counts.todos_present + counts.todos_invalid, " todos"));
  };
  absl::StatusOr<journal::ImportCounts> counts = journal::Import(
      *source, context.store, rule, kMaxImportedValueBytes, projects,
      context.show_progress ? std::function<void(const journal::ImportCounts&)>(progress)
                            : nullptr);
  if (context.show_progress) (void)context.progress.Write("\n");
  JOT_RETURN_IF_ERROR(counts.status());
  JOT_RETURN_IF_ERROR(source->Close());
  CommandResult result;
  result.json = CountsJson(*counts, !args.journal.map_project.empty());
  return result;
}

}  // namespace jot::commands
