// The report command: the entries that export would write, the recaps of
// their days and the open todos of the same projects, as one HTML page on
// standard output or in a file (report/page.h, report/file.h).
#include <sys/stat.h>

#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_format.h"
#include "base/json_writer.h"
#include "base/status.h"
#include "commands/commands.h"
#include "journal/entry_query.h"
#include "journal/recap.h"
#include "journal/store.h"
#include "journal/timestamp.h"
#include "journal/timezone.h"
#include "journal/todo_query.h"
#include "report/file.h"
#include "report/markdown.h"
#include "report/page.h"

namespace jot::commands {
namespace {

using report::MarkdownRenderer;
using report::ReportPage;
using report::ReportScope;
using report::TextBatch;
using report::WriteFileReplacing;

// Renaming a page over the journal file, or over one of the files kept
// beside it, would destroy the journal: an --output that is one of them
// (under any name: a link, another path) is refused.
absl::Status CheckNotJournal(const std::string& output, const journal::Store& store) {
  struct stat target;
  if (::stat(output.c_str(), &target) != 0) return absl::OkStatus();
  for (const std::string& name : store.Files()) {
    struct stat file;
    if (::stat(name.c_str(), &file) == 0 && file.st_dev == target.st_dev &&
        file.st_ino == target.st_ino) {
      return base::Error("--output must not replace the journal's own files");
    }
  }
  return absl::OkStatus();
}

ReportScope ScopeOf(const JournalFlags& flags, const journal::EntryFilter& filter,
                    const journal::Zone& zone) {
  ReportScope scope;
  if (filter.no_project) {
    scope.projects = ReportScope::Projects::kWithout;
  } else if (!filter.project.empty()) {
    scope.projects = ReportScope::Projects::kOne;
    scope.project = filter.project;
  }
  scope.since = filter.since;
  scope.until = filter.until;
  if (!flags.kind.empty()) scope.filters.emplace_back("kind", flags.kind);
  if (!flags.tag.empty()) scope.filters.emplace_back("tag", flags.tag);
  if (flags.untagged) scope.filters.emplace_back("no tags", "");
  if (!flags.search.empty()) scope.filters.emplace_back("text", flags.search);
  scope.generated = journal::ZonedSecondText(journal::Now(), zone);
  scope.zone = zone;
  scope.version = JOTLINE_VERSION;
  return scope;
}

// Hands the page the recaps of the range written for its days as the page
// reads them: a recap keeps the zone name its day was read in, and one of
// the same date in another zone covers other hours. Recaps are few beside
// the entries and are read at once, newest day and latest update first.
absl::Status AddRecaps(journal::Store& store, const journal::EntryFilter& filter,
                       const journal::Zone& zone, ReportPage& page) {
  journal::RecapFilter recap_filter;
  recap_filter.since = filter.since;
  recap_filter.until = filter.until;
  recap_filter.limit = std::numeric_limits<int64_t>::max();
  JOT_ASSIGN_OR_RETURN(const std::vector<journal::Recap> recaps,
                       journal::ListRecaps(store, recap_filter));
  std::string date;
  std::string zone_name;
  for (const journal::Recap& recap : recaps) {
    if (recap.date != date) {
      date = recap.date;
      zone_name.clear();
      if (absl::StatusOr<absl::CivilDay> day = journal::ParseDate(date); day.ok()) {
        zone_name = journal::StoredZoneName(zone, journal::DayStart(*day, zone));
      }
    }
    if (!zone_name.empty() && recap.timezone == zone_name) page.AddRecap(recap);
  }
  return absl::OkStatus();
}

}  // namespace

absl::StatusOr<CommandResult> ReportCore(CoreContext& context, const CommandArgs& args) {
  const JournalFlags& flags = args.journal;
  JOT_ASSIGN_OR_RETURN(const journal::EntryFilter filter, ExportFilter(context, flags));
  // The zone the store reads the dates in is the one the page shows days
  // and times in; a bad name fails here with the store's own message.
  JOT_ASSIGN_OR_RETURN(const journal::Zone zone, journal::Location(flags.timezone));
  std::string language;
  if (!flags.language.empty()) {
    JOT_ASSIGN_OR_RETURN(language, journal::CanonicalLanguage(flags.language));
  }
  if (!flags.output.empty()) JOT_RETURN_IF_ERROR(CheckNotJournal(flags.output, context.store));
  ReportScope scope = ScopeOf(flags, filter, zone);
  scope.page_links = context.page_links;
  scope.language = std::move(language);
  auto page = std::make_shared<ReportPage>(std::move(scope));
  if (!context.without_recaps) {
    JOT_RETURN_IF_ERROR(AddRecaps(context.store, filter, zone, *page));
  }

  // As in export, pages continue after the last entry of the one before.
  // The details, most of the work, are rendered from Markdown on the
  // renderer's thread while this one reads the next pages and lays out the
  // entries of earlier ones; with a few pages in flight neither thread
  // waits for the other's uneven moments, and a report takes little longer
  // than the export of the same entries.
  {
    constexpr size_t kPagesInFlight = 3;
    MarkdownRenderer renderer;
    std::deque<std::vector<journal::Entry>> pages;  // read, not yet laid out
    std::vector<journal::Entry> spare;              // storage of a page laid out
    bool more = true;
    while (more || !pages.empty()) {
      while (more && pages.size() < kPagesInFlight) {
        std::optional<journal::EntryCursor> after;
        if (!pages.empty()) {
          after = journal::EntryCursor{pages.back().back().occurred_at, pages.back().back().id};
        }
        JOT_RETURN_IF_ERROR(journal::ListAfter(context.store, filter, after, &spare));
        more = static_cast<int64_t>(spare.size()) == kExportPageSize;
        TextBatch details = renderer.Empty();
        for (const journal::Entry& entry : spare) details.Add(entry.details);
        renderer.Submit(std::move(details));
        pages.push_back(std::move(spare));
        spare.clear();
      }
      TextBatch details_html = renderer.Next();
      const std::vector<journal::Entry>& entries = pages.front();
      for (size_t i = 0; i < entries.size(); ++i) {
        JOT_RETURN_IF_ERROR(page->AddEntry(entries[i], details_html[i]));
      }
      renderer.GiveBack(std::move(details_html));
      spare = std::move(pages.front());
      pages.pop_front();
    }
  }

  // The open todos in one read: they are few beside the entries, and pages
  // by offset could show a todo twice when one is added meanwhile.
  journal::TodoFilter todo_filter;
  todo_filter.status = "open";
  todo_filter.project = filter.project;
  todo_filter.no_project = filter.no_project;
  todo_filter.limit = std::numeric_limits<int64_t>::max();
  JOT_ASSIGN_OR_RETURN(const std::vector<journal::Todo> todos,
                       journal::ListTodos(context.store, todo_filter));
  for (const journal::Todo& todo : todos) page->AddTodo(todo);
  JOT_RETURN_IF_ERROR(page->Finish());

  CommandResult result;
  if (flags.output.empty()) {
    result.write = [page](base::Output& out) { return page->WriteTo(out); };
    return result;
  }
  JOT_RETURN_IF_ERROR(
      WriteFileReplacing(flags.output, [&](base::Output& out) { return page->WriteTo(out); }));
  // Keys are written in sorted order: path, then status.
  result.json = base::JsonStringMap({{"path", flags.output}, {"status", "written"}});
  return result;
}

}  // namespace jot::commands
