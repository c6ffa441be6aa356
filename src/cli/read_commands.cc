// The reading commands: list (one page as a JSON array), show (one entry)
// and export (every match, as Markdown blocks or one JSON array).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/large_buffer.h"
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

// Only running out of memory can fail here.
absl::Status AppendToExport(base::LargeBuffer& text, std::string_view piece) {
  absl::Status appended = text.Append(piece);
  if (!appended.ok()) return base::Wrap("export", appended);
  return appended;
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
  // A page is rendered as soon as it is read and the next page is read into
  // the same entries, so the export holds its text and one page, not every
  // entry besides, and reading allocates little.
  const bool json = flags.format == "json";
  base::LargeBuffer text;
  std::vector<size_t> block_ends;  // Markdown: where each entry's block ends
  std::string chunk;
  bool first = true;
  if (json) JOT_RETURN_IF_ERROR(AppendToExport(text, "["));
  std::optional<journal::EntryCursor> after;
  std::vector<journal::Entry> page;  // reused: each page overwrites the last
  while (true) {
    JOT_RETURN_IF_ERROR(journal::ListAfter(context.store, filter, after, &page));
    chunk.clear();
    for (const journal::Entry& entry : page) {
      if (json) {
        if (!first) chunk.push_back(',');
        AppendEntryJson(&chunk, entry);
      } else {
        AppendEntryMarkdown(&chunk, entry);
        block_ends.push_back(text.size() + chunk.size());
      }
      first = false;
    }
    JOT_RETURN_IF_ERROR(AppendToExport(text, chunk));
    if (static_cast<int64_t>(page.size()) < kExportPageSize) break;
    after = journal::EntryCursor{page.back().occurred_at, page.back().id};
  }

  if (json) {
    JOT_RETURN_IF_ERROR(AppendToExport(text, "]\n"));
    return context.out.Write(text.view());
  }
  // Whole blocks go out in writes of about 64 KiB: a write error stops the
  // export at once, leaving the blocks before it on standard output, and a
  // million entries do not cost a million system calls.
  constexpr size_t kWriteSize = 64 * 1024;
  size_t begin = 0;
  for (size_t i = 0; i < block_ends.size(); ++i) {
    const size_t end = block_ends[i];
    if (end - begin < kWriteSize && i + 1 < block_ends.size()) continue;
    JOT_RETURN_IF_ERROR(context.out.Write(text.view().substr(begin, end - begin)));
    begin = end;
  }
  return absl::OkStatus();
}

}  // namespace jot::cli
