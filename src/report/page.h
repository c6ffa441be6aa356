// The report page: one self-contained HTML document for people to read,
// made from entries, daily recaps and open todos. A header with the scope
// and the counts by kind, the activity calendar, the timeline newest day
// first (each day's recap above its entries) and the open todos. Inline
// styles only (light, dark and print), no script, and a
// Content-Security-Policy that lets the page load nothing. The same
// entries, recaps, todos and scope give the same bytes; the time the page
// was made stands only in a comment line of its own.
//
// A day of more than kFoldAbove entries shows each entry as its one
// summary line, the rest folded under it (<details>). On a page of all
// projects, a day whose entries belong to several projects, and every busy
// day, lists them under a heading per project (projects in byte order of
// their paths, entries without a project last), and its cards do not
// repeat the project. Every entry card has the anchor EntryAnchor(id) when
// its ID can be one.
//
// A served page (ReportScope::page_links) links each day's heading and
// each calendar day with entries to the page of that day, each project
// shown to the page of that project, and when filtered, its scope line to
// the page of the whole journal (report/page_links.h). Without it the page
// links only within itself.
//
// The page is built as it is fed: entries arrive page by page from the
// store and each is rendered at once into its day's list of its project
// (a day's first kFoldAbove wait until the day is known to be busy or
// not); a day joins the timeline once its last entry has arrived. So a
// report holds its own bytes, one day's HTML and little else. Stored text
// reaches the bytes only through html_text.h.
#ifndef JOTLINE_REPORT_PAGE_H_
#define JOTLINE_REPORT_PAGE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/time/civil_time.h"
#include "base/large_buffer.h"
#include "base/stream.h"
#include "journal/records.h"
#include "journal/timezone.h"
#include "report/calendar.h"
#include "report/page_links.h"

namespace jot::report {

// The page's Content-Security-Policy, in its <meta> element and, where
// the page is served, in the answer's header: it lets the page load
// nothing and run nothing: no script, no request, only its own <style>
// element and style attributes (table cell alignment), and images written
// into the page as data: URLs. Following a link is navigation, which a
// policy does not restrict, so a served page's links still work.
inline constexpr std::string_view kPageContentSecurityPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:; base-uri 'none'; "
    "form-action 'none'";

// A day with more entries than this folds their details away.
inline constexpr int64_t kFoldAbove = 8;

// The anchor of an entry's card ("e-<ID>"), or "" for an ID that cannot be
// one: only letters, digits, "-" and "_" are kept as they are, so that the
// anchor needs no escaping in an id or a link.
std::string EntryAnchor(std::string_view id);

// What a report covers and how it reads, as the header shows it.
struct ReportScope {
  enum class Projects { kAll, kOne, kWithout };
  Projects projects = Projects::kAll;
  std::string project;  // kOne: the project path the entries were filtered on
  std::string since;    // first day asked for (YYYY-MM-DD); empty: from the first entry
  std::string until;    // last day asked for; empty: to the last entry
  // The other filters, in the order given, as (name, value as typed).
  std::vector<std::pair<std::string, std::string>> filters;
  journal::Zone zone;       // days and times are read in this zone
  std::string language;     // the recap language to show where a day has several; empty: latest
  std::string generated;    // when the page was made: the comment line only
  std::string version;      // the program's version, in the footer
  bool page_links = false;  // served: link to the page under other filters
};

class ReportPage {
 public:
  explicit ReportPage(ReportScope scope);
  ReportPage(const ReportPage&) = delete;
  ReportPage& operator=(const ReportPage&) = delete;

  // Adds a recap of a day read in the page's zone. Call before the first
  // entry; recaps of one date come most recently updated first. A day
  // shows one recap, above its entries: its first in scope.language (ASCII
  // case ignored), else its first. A recap of a day without entries on the
  // page, or whose date is not a date, is not shown. Its Markdown is
  // rendered as entry details are; each of its sources links to that
  // entry's card where the card is on the page under the same day, and is
  // its plain ID otherwise.
  void AddRecap(const journal::Recap& recap);

  // Adds the next entry, in listing order (newest first), rendering its
  // details here. Fails only when memory runs out (when a day is complete
  // it is laid out into the timeline).
  absl::Status AddEntry(const journal::Entry& entry);

  // The same with the entry's details already rendered elsewhere:
  // `details_html` is what AppendDetailsMarkdown made of entry.details (a
  // report renders them on a thread of its own); entry.details is not read.
  absl::Status AddEntry(const journal::Entry& entry, std::string_view details_html);

  // Adds the next open todo, newest first.
  void AddTodo(const journal::Todo& todo);

  // Completes the page after the last entry and todo. Call once. Fails
  // only when memory runs out.
  absl::Status Finish();

  // Writes the page's bytes. REQUIRES: Finish() was called.
  absl::Status WriteTo(base::Output& out) const;

  // The page's size in bytes. REQUIRES: Finish() was called.
  size_t size() const { return head_.size() + timeline_.size() + tail_.size(); }

 private:
  // An entry's time: the instant, the report zone's offset then and its
  // wall clock.
  struct When {
    absl::Time instant;
    int offset = 0;
    absl::CivilSecond local;
  };
  // nullopt when the stored text is not a time.
  std::optional<When> WhenOf(const std::string& occurred_at) const;
  // The report zone's wall clock at an instant.
  absl::CivilSecond Local(absl::Time instant) const;
  // The stored zone of an entry, loaded once per name; nullopt when the
  // name cannot be loaded.
  const std::optional<journal::Zone>& EntryZone(const std::string& name);
  enum class Fold { kNo, kYes };
  // An entry of a day not yet known to be busy: its fields but the
  // details, and its details' HTML.
  struct KeptEntry {
    journal::Entry entry;
    std::optional<When> when;
    std::string details_html;
  };
  // One rendered entry of the open day: bytes [begin, end) of day_html_,
  // of the project groups_[group].
  struct Piece {
    size_t begin = 0;
    size_t end = 0;
    size_t group = 0;
  };
  // Starts gathering the entries of `day`.
  void OpenDay(const std::optional<absl::CivilDay>& day);
  // Keeps one of the day's first kFoldAbove entries.
  void Keep(const journal::Entry& entry, const std::optional<When>& when,
            std::string_view details_html);
  // Renders the kept entries into their projects' lists. Fails only when
  // memory runs out.
  absl::Status LayOutKept(Fold fold);
  // Renders one entry into the open day's HTML; fails as LayOutKept.
  absl::Status AppendToGroup(const journal::Entry& entry, const std::optional<When>& when,
                             std::string_view details_html, Fold fold);
  // The index in groups_ of the open day's list for an entry of
  // `entry_project`: one per project on a page of all projects, else one.
  size_t GroupOf(const std::string& entry_project);
  // Writes the open day into the timeline and closes it.
  absl::Status LayOutDay();
  void AppendEntry(std::string* out, const journal::Entry& entry, const std::optional<When>& when,
                   std::string_view details_html, Fold fold);
  // The open day's recap, if it has one.
  void AppendRecap(std::string* out);
  void AppendMeta(std::string* out, const journal::Entry& entry, const std::optional<When>& when,
                  std::string_view element);
  // A project's name, as a link to its page where the page has links.
  void AppendProject(std::string* out, const std::string& project) const;
  std::string ProjectLabel() const;
  std::string RangeText() const;
  void AppendHead(std::string* out) const;
  void AppendHeader(std::string* out) const;

  ReportScope scope_;
  PageLinks links_;
  base::LargeBuffer timeline_;  // the day sections, as entries arrive
  std::string scratch_;         // one entry's HTML before it joins the timeline
  std::string todos_;           // the open todos' list items
  int64_t todo_count_ = 0;
  std::string head_;  // everything before the timeline's day sections (Finish)
  std::string tail_;  // everything after them (Finish)

  int64_t entry_count_ = 0;
  std::map<std::string, int64_t> kind_counts_;
  DayCounts day_counts_;
  bool in_day_ = false;                     // a day is open
  std::optional<absl::CivilDay> open_day_;  // its day; nullopt: entries of unknown time
  bool open_day_anchored_ = false;          // its section carries the day's anchor
  int64_t day_entries_ = 0;                 // its entries so far
  bool day_under_headings_ = false;         // its entries are listed under their projects
  std::vector<KeptEntry> kept_;  // its first entries; only the first day_kept_ are in use
  size_t day_kept_ = 0;
  // Its entries as rendered, in arrival order: a large buffer, as a busy
  // day may run to many megabytes; null until the first is rendered.
  std::unique_ptr<base::LargeBuffer> day_html_;
  std::vector<Piece> pieces_;
  std::vector<std::string> groups_;  // its lists' projects, in order of appearance
  // A shown recap: the record and its Markdown's HTML.
  struct DayRecap {
    journal::Recap recap;
    std::string html;
  };
  std::map<absl::CivilDay, DayRecap> recaps_;
  // The open day's recap's sources: the link text of each that is an entry
  // of the day (time and summary, as HTML), nullopt for the others so far.
  std::map<std::string, std::optional<std::string>, std::less<>> recap_cards_;
  std::map<std::string, std::optional<journal::Zone>> entry_zones_;
  // The range the header shows (Finish): the days asked for, else the
  // first and last days with entries.
  std::optional<absl::CivilDay> first_day_;
  std::optional<absl::CivilDay> last_day_;
};

}  // namespace jot::report

#endif  // JOTLINE_REPORT_PAGE_H_
