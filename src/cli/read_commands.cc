// The reading commands: list (one page as a JSON array), show (one entry)
// and export (every match, as Markdown blocks or one JSON array).
#include <algorithm>
#include <cstdlib>
#include <cstring>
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

// The export's text, grown with realloc: glibc grows a large block in place
// with mremap, so an export of hundreds of megabytes is neither copied nor
// held twice while it grows, as a doubling std::string would be.
class ExportText {
 public:
  ExportText() = default;
  ~ExportText() { std::free(data_); }
  ExportText(const ExportText&) = delete;
  ExportText& operator=(const ExportText&) = delete;

  absl::Status Append(std::string_view piece) {
    if (size_ + piece.size() > capacity_) {
      const size_t wanted = std::max(size_ + piece.size(), capacity_ + capacity_ / 4 + 4096);
      char* grown = static_cast<char*>(std::realloc(data_, wanted));
      if (grown == nullptr) return base::Error("export: out of memory");
      data_ = grown;
      capacity_ = wanted;
    }
    if (!piece.empty()) std::memcpy(data_ + size_, piece.data(), piece.size());
    size_ += piece.size();
    return absl::OkStatus();
  }
  size_t size() const { return size_; }
  std::string_view view() const { return std::string_view(data_, size_); }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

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
  // A page is rendered as soon as it is read and its entries dropped, so
  // the export holds its text and one page, not every entry besides.
  const bool json = flags.format == "json";
  ExportText text;
  std::vector<size_t> block_ends;  // Markdown: where each entry's block ends
  std::string chunk;
  bool first = true;
  if (json) JOT_RETURN_IF_ERROR(text.Append("["));
  std::optional<journal::EntryCursor> after;
  while (true) {
    JOT_ASSIGN_OR_RETURN(const std::vector<journal::Entry> page,
                         journal::ListAfter(context.store, filter, after));
    chunk.clear();
    for (const journal::Entry& entry : page) {
      if (json) {
        if (!first) chunk.push_back(',');
        AppendEntryJson(&chunk, entry);
      } else {
        chunk += EntryMarkdown(entry);
        block_ends.push_back(text.size() + chunk.size());
      }
      first = false;
    }
    JOT_RETURN_IF_ERROR(text.Append(chunk));
    if (static_cast<int64_t>(page.size()) < kExportPageSize) break;
    after = journal::EntryCursor{page.back().occurred_at, page.back().id};
  }

  if (json) {
    JOT_RETURN_IF_ERROR(text.Append("]\n"));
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
