// The reading commands: list (one page as a JSON array), show (one entry)
// and export (every match, as Markdown blocks or one JSON array), and the
// filter that export shares with report.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/large_buffer.h"
#include "base/status.h"
#include "commands/commands.h"
#include "commands/project_values.h"
#include "commands/render.h"
#include "commands/text_render.h"
#include "journal/entry_query.h"
#include "journal/project.h"
#include "journal/timezone.h"

namespace jot::commands {
namespace {

absl::StatusOr<journal::EntryFilter> BuildFilter(const CoreContext& context,
                                                 const JournalFlags& flags) {
  journal::CommandNaming naming(context.store, ProjectValuesOf(context));
  JOT_ASSIGN_OR_RETURN(std::string project,
                       journal::FilterProject(naming, flags.project, context.working_directory));
  journal::EntryFilter filter;
  filter.tag = flags.tag;
  filter.untagged = flags.untagged;
  filter.no_project = flags.no_project;
  filter.project = std::move(project);
  filter.kind = flags.kind;
  filter.event_key = flags.event_key;
  filter.search = flags.search;
  filter.since = flags.since;
  filter.until = flags.until;
  filter.timezone = flags.timezone;
  filter.limit = flags.limit;
  filter.offset = flags.offset;
  return filter;
}

// Only running out of memory can fail here.
absl::Status AppendToExport(base::LargeBuffer& text, std::string_view piece) {
  absl::Status appended = text.Append(piece);
  if (!appended.ok()) return base::Wrap("export", appended);
  return appended;
}

}  // namespace

absl::StatusOr<CommandResult> ListCore(CoreContext& context, const CommandArgs& args) {
  JOT_ASSIGN_OR_RETURN(const journal::EntryFilter filter, BuildFilter(context, args.journal));
  JOT_ASSIGN_OR_RETURN(const std::vector<journal::Entry> entries,
                       journal::List(context.store, filter));
  if (args.journal.text) {
    // The zone the date filters were read in; List resolved it already.
    JOT_ASSIGN_OR_RETURN(const journal::Zone zone, journal::Location(filter.timezone));
    return TextResult(EntryListText(entries, zone, ColourIf(context.colour)));
  }
  CommandResult result;
  result.json = EntryArrayJson(entries);
  return result;
}

absl::StatusOr<CommandResult> ShowCore(CoreContext& context, const CommandArgs& args) {
  JOT_ASSIGN_OR_RETURN(const journal::Entry entry, journal::Get(context.store, args.positional[0]));
  if (args.journal.text) {
    JOT_ASSIGN_OR_RETURN(const journal::Zone zone, journal::Location(args.journal.timezone));
    return TextResult(EntryText(entry, zone, ColourIf(context.colour)));
  }
  CommandResult result;
  result.json = EntryJson(entry);
  return result;
}

absl::StatusOr<journal::EntryFilter> ExportFilter(const CoreContext& context,
                                                  const JournalFlags& flags) {
  JOT_ASSIGN_OR_RETURN(journal::EntryFilter filter, BuildFilter(context, flags));
  if (!flags.date.empty()) {
    if (!flags.since.empty() || !flags.until.empty()) {
      return base::Error("--date cannot be combined with --since or --until");
    }
    filter.since = flags.date;
    filter.until = flags.date;
  }
  filter.limit = kExportPageSize;
  filter.offset = 0;
  return filter;
}

absl::StatusOr<CommandResult> ExportCore(CoreContext& context, const CommandArgs& args) {
  const JournalFlags& flags = args.journal;
  JOT_ASSIGN_OR_RETURN(const journal::EntryFilter filter, ExportFilter(context, flags));

  // Every page is read before anything is written, so a failure on a later
  // page cannot leave a partial export behind. Each page continues after the
  // last entry of the one before rather than at a growing offset, which
  // would make the database walk past every earlier match again per page.
  // A page is rendered as soon as it is read and the next page is read into
  // the same entries, so the export holds its text and one page, not every
  // entry besides, and reading allocates little.
  CommandResult result;
  result.markdown = flags.format != "json";
  result.text = std::make_unique<base::LargeBuffer>();
  base::LargeBuffer& text = *result.text;
  std::string chunk;
  bool first = true;
  if (!result.markdown) JOT_RETURN_IF_ERROR(AppendToExport(text, "["));
  std::optional<journal::EntryCursor> after;
  std::vector<journal::Entry> page;  // reused: each page overwrites the last
  while (true) {
    JOT_RETURN_IF_ERROR(journal::ListAfter(context.store, filter, after, &page));
    chunk.clear();
    for (const journal::Entry& entry : page) {
      if (!result.markdown) {
        if (!first) chunk.push_back(',');
        AppendEntryJson(&chunk, entry);
      } else {
        AppendEntryMarkdown(&chunk, entry);
        result.block_ends.push_back(text.size() + chunk.size());
      }
      first = false;
    }
    JOT_RETURN_IF_ERROR(AppendToExport(text, chunk));
    if (static_cast<int64_t>(page.size()) < kExportPageSize) break;
    after = journal::EntryCursor{page.back().occurred_at, page.back().id};
  }
  if (!result.markdown) JOT_RETURN_IF_ERROR(AppendToExport(text, "]"));
  return result;
}

}  // namespace jot::commands
