// The import command: every entry and todo of a local journal file copied,
// with their IDs, into the journal that --db or JOTLINE_DB names.
#include "journal/import.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>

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

std::string CountsJson(const journal::ImportCounts& counts) {
  // Members in sorted order, as in every status object.
  std::string json = absl::StrCat(
      "{\"entries\":{\"copied\":", counts.entries_copied, InvalidCount(counts.entries_invalid),
      ",\"present\":", counts.entries_present, ",\"refused\":", counts.refused_ids.size(), "}");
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
  json += ",\"refused\":";
  base::AppendJsonStringArray(&json, counts.refused_ids);
  absl::StrAppend(&json, ",\"status\":\"imported\",\"todos\":{\"copied\":", counts.todos_copied,
                  InvalidCount(counts.todos_invalid), ",\"present\":", counts.todos_present, "}}");
  return json;
}

}  // namespace

absl::StatusOr<CommandResult> ImportCore(CoreContext& context, const CommandArgs& args) {
  const std::string& from = args.journal.from;
  if (journal::IsServerLocation(from)) {
    return base::Error("--from must be a local journal file");
  }
  // Opening a missing file would create an empty journal and copy nothing,
  // which would read as success.
  struct stat st;
  if (::stat(from.c_str(), &st) != 0) return base::ErrnoError("open", from, errno);
  JOT_ASSIGN_OR_RETURN(std::unique_ptr<journal::ImportSource> source,
                       journal::OpenImportSource(from, static_cast<int>(kMaxImportedValueBytes)));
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
      *source, context.store, rule, kMaxImportedValueBytes,
      context.show_progress ? std::function<void(const journal::ImportCounts&)>(progress)
                            : nullptr);
  if (context.show_progress) (void)context.progress.Write("\n");
  JOT_RETURN_IF_ERROR(counts.status());
  JOT_RETURN_IF_ERROR(source->Close());
  CommandResult result;
  result.json = CountsJson(*counts);
  return result;
}

}  // namespace jot::commands
