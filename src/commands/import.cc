// The import command: every entry and todo of a local journal file copied,
// with their IDs, into the journal that --db or JOTLINE_DB names.
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "absl/strings/str_cat.h"
#include "base/json_writer.h"
#include "base/status.h"
#include "commands/commands.h"
#include "journal/import.h"
#include "journal/open.h"
#include "journal/sqlite/store.h"

namespace jot::commands {
namespace {

std::string CountsJson(const journal::ImportCounts& counts) {
  // Members in sorted order, as in every status object.
  std::string json = absl::StrCat(
      "{\"entries\":{\"copied\":", counts.entries_copied, ",\"present\":", counts.entries_present,
      ",\"refused\":", counts.refused_ids.size(), "},\"refused\":");
  base::AppendJsonStringArray(&json, counts.refused_ids);
  absl::StrAppend(&json, ",\"status\":\"imported\",\"todos\":{\"copied\":", counts.todos_copied,
                  ",\"present\":", counts.todos_present, "}}");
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
  JOT_ASSIGN_OR_RETURN(std::unique_ptr<journal::SqliteStore> source,
                       journal::SqliteStore::Open(from));

  // A progress line only for a person watching; agents read the result.
  auto progress = [&](const journal::ImportCounts& counts) {
    (void)context.progress.Write(absl::StrCat(
        "\rimport: ",
        counts.entries_copied + counts.entries_present +
            static_cast<int64_t>(counts.refused_ids.size()),
        " entries, ", counts.todos_copied + counts.todos_present, " todos"));
  };
  absl::StatusOr<journal::ImportCounts> counts = journal::Import(
      *source, context.store,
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
