// The reading commands: list (one page as a JSON array), show (one entry)
// and export (every match, as Markdown blocks or one JSON array).
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/status.h"
#include "cli/commands.h"
#include "cli/render.h"
#include "journal/entry_query.h"
#include "journal/project.h"

namespace jot::cli {
namespace {

// Entries read per store call during an export.
constexpr int64_t kExportPageSize = 1000;

// The project a --project value filters on: "." is the project inferred from
// the working directory, a relative value is resolved against it (links
// resolved, must be a directory), and an absolute value is taken verbatim,
// so it matches only entries stored under exactly that text.
absl::StatusOr<std::string> FilterProject(const std::string& value,
                                          const std::string& working_directory) {
  if (value.empty()) return std::string();
  if (value == ".") return journal::ProjectPath("", working_directory);
  if (value[0] != '/') return journal::ProjectPath(value, working_directory);
  return value;
}

absl::StatusOr<journal::EntryFilter> BuildFilter(const CommandContext& context) {
  const JournalFlags& flags = context.flags;
  JOT_ASSIGN_OR_RETURN(std::string project,
                       FilterProject(flags.project, context.working_directory));
  journal::EntryFilter filter;
  filter.tag = flags.tag;
  filter.untagged = flags.untagged;
  filter.no_project = flags.no_project;
  filter.project = std::move(project);
  filter.kind = flags.kind;
  filter.search = flags.search;
  filter.since = flags.since;
  filter.until = flags.until;
  filter.timezone = flags.timezone;
  filter.limit = flags.limit;
  filter.offset = flags.offset;
  return filter;
}

}  // namespace

absl::Status RunList(CommandContext& context) {
  JOT_ASSIGN_OR_RETURN(const journal::EntryFilter filter, BuildFilter(context));
  JOT_ASSIGN_OR_RETURN(const std::vector<journal::Entry> entries,
                       journal::List(context.store, filter));
  return WriteJsonLine(context.out, EntryArrayJson(entries));
}

absl::Status RunShow(CommandContext& context) {
  JOT_ASSIGN_OR_RETURN(const journal::Entry entry,
                       journal::Get(context.store, context.positional[0]));
  return WriteJsonLine(context.out, EntryJson(entry));
}

absl::Status RunExport(CommandContext& context) {
  JOT_ASSIGN_OR_RETURN(journal::EntryFilter filter, BuildFilter(context));
  const JournalFlags& flags = context.flags;
  if (!flags.date.empty()) {
    if (!flags.since.empty() || !flags.until.empty()) {
      return base::Error("--date cannot be combined with --since or --until");
    }
    filter.since = flags.date;
    filter.until = flags.date;
  }
  filter.limit = kExportPageSize;
  filter.offset = 0;

  // Every page is read before anything is written, so a failure on a later
  // page cannot leave a partial export behind. Each page continues after the
  // last entry of the one before rather than at a growing offset, which
  // would make the database walk past every earlier match again per page.
  // Pages are kept apart: joining them would move every entry read so far
  // each time the joined list grows.
  std::vector<std::vector<journal::Entry>> pages;
  std::optional<journal::EntryCursor> after;
  while (true) {
    JOT_ASSIGN_OR_RETURN(std::vector<journal::Entry> page,
                         journal::ListAfter(context.store, filter, after));
    const bool last = static_cast<int64_t>(page.size()) < kExportPageSize;
    if (!page.empty()) after = journal::EntryCursor{page.back().occurred_at, page.back().id};
    pages.push_back(std::move(page));
    if (last) break;
  }

  if (flags.format == "json") return WriteJsonLine(context.out, EntryArrayJson(pages));
  // One write per entry: a write error stops the export at once, leaving
  // the blocks before it on standard output.
  for (const std::vector<journal::Entry>& page : pages) {
    for (const journal::Entry& entry : page) {
      JOT_RETURN_IF_ERROR(context.out.Write(EntryMarkdown(entry)));
    }
  }
  return absl::OkStatus();
}

}  // namespace jot::cli
