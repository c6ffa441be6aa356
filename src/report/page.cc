#include "report/page.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/status.h"
#include "journal/entry.h"
#include "journal/timestamp.h"
#include "report/html_text.h"
#include "report/markdown_budget.h"
#include "report/style.h"

namespace jot::report {
namespace {

// Monday comes first because WeekdayIndex gives 0 for it.
constexpr const char* kWeekdays[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                     "Friday", "Saturday", "Sunday"};
constexpr const char* kMonthNames[] = {"January",   "February", "March",    "April",
                                       "May",       "June",     "July",     "August",
                                       "September", "October",  "November", "December"};

int WeekdayIndex(absl::CivilDay day) {
  // 1970-01-05 was a Monday.
  const int64_t since = day - absl::CivilDay(1970, 1, 5);
  // The remainder is negative for days before the Monday counted from, hence the second step:
  // 1970-01-04 is -1 day away, and -1 + 7 gives 6, Sunday.
  return static_cast<int>(((since % 7) + 7) % 7);
}

// "Sunday, 18 October 2026": fixed English names, so that the bytes do not
// depend on the machine's locale.
std::string LongDate(absl::CivilDay day) {
  return absl::StrFormat("%s, %d %s %04d", kWeekdays[WeekdayIndex(day)], day.day(),
                         kMonthNames[day.month() - 1], day.year());
}

// Two digits, for hours and minutes.
void AppendTwoDigits(std::string* out, int value) {
  // Meant for 0 to 99: 7 gives "07", and a hundreds digit would be dropped.
  out->push_back(static_cast<char>('0' + value / 10 % 10));
  out->push_back(static_cast<char>('0' + value % 10));
}

void AppendClock(std::string* out, const absl::CivilSecond& time) {
  AppendTwoDigits(out, time.hour());
  out->push_back(':');
  AppendTwoDigits(out, time.minute());
}

// The instant for a datetime attribute: the stored form cut to whole
// seconds (HTML allows at most three fraction digits), else written anew.
std::string DatetimeText(const std::string& stored, absl::Time instant) {
  // The stored form is 19 characters to the second, a point, nine digits and Z, 30 in all:
  // "2026-10-18T20:00:00.000000000Z" becomes "2026-10-18T20:00:00Z". AppendMeta puts the result
  // into an attribute unescaped, and calls this only for a time that ParseOccurredAt accepted.
  if (stored.size() == 30 && stored[19] == '.' && stored[29] == 'Z') {
    return stored.substr(0, 19) + "Z";
  }
  return journal::UtcSecondText(instant);
}

bool IsKnownKind(const std::string& kind) {
  return std::find(journal::kKinds.begin(), journal::kKinds.end(), kind) != journal::kKinds.end();
}

// The class that colours a kind: one of the six, or k-other for a kind
// this program never stores (a journal written by something else).
std::string KindClass(const std::string& kind) {
  // The class goes into an attribute unescaped, so the text of a kind outside the list must not
  // get into it.
  return IsKnownKind(kind) ? "k-" + kind : "k-other";
}

// An empty text and an unreadable one both give no day. AddRecap then drops the recap, and Finish
// takes the range from the entries instead.
std::optional<absl::CivilDay> ParseDay(const std::string& text) {
  if (text.empty()) return std::nullopt;
  absl::StatusOr<absl::CivilDay> day = journal::ParseDate(text);
  if (!day.ok()) return std::nullopt;
  return *day;
}

// Tags as a list of their own, or within a line of text: a folded entry's
// summary line, which may hold phrasing content only.
enum class TagsAs { kList, kInline };

void AppendTags(std::string* out, const std::vector<std::string>& tags, TagsAs as = TagsAs::kList) {
  if (tags.empty()) return;
  const bool list = as == TagsAs::kList;
  // The inline form starts with a space to part the tags from the summary text before them.
  out->append(list ? "<ul class=\"tags\">" : " <span class=\"tags\">");
  for (const std::string& tag : tags) {
    out->append(list ? "<li>#" : "<span>#");
    AppendHtmlText(out, tag);
    out->append(list ? "</li>" : "</span>");
  }
  out->append(list ? "</ul>\n" : "</span>");
}

// Takes finished HTML and does not escape it. Without details it writes no element, which agrees
// with how AppendEntry decides whether an entry has a body.
void AppendDetailsHtml(std::string* out, std::string_view html) {
  if (html.empty()) return;
  out->append("<div class=\"details\">\n");
  out->append(html);
  out->append("</div>\n");
}

void AppendDetails(std::string* out, const std::string& details) {
  std::string html;
  AppendDetailsMarkdown(&html, details);
  AppendDetailsHtml(out, html);
}

}  // namespace

namespace {

// Whether an ID can stand in an anchor as it is.
bool AnchorsAsIs(std::string_view id) {
  if (id.empty()) return false;
  for (const char c : id) {
    // The characters allowed here need no escaping in an id attribute or in the fragment of a
    // link, so callers write the ID as it is.
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_';
    if (!plain) return false;
  }
  return true;
}

}  // namespace

// An empty result means that the entry has no anchor, and AppendRecap then shows the ID without a
// link. The "e-" form must stay the same as the one AppendEntry writes, or the recap's links would
// lead nowhere.
std::string EntryAnchor(std::string_view id) {
  return AnchorsAsIs(id) ? "e-" + std::string(id) : "";
}

ReportPage::ReportPage(ReportScope scope) : scope_(std::move(scope)) {
  if (scope_.page_links) {
    links_ = PageLinks(scope_.projects == ReportScope::Projects::kOne ? scope_.project : "");
  }
}

// Moves the instant by the zone's offset at that very instant and reads the result as if it were
// UTC. At an offset of two hours, 23:30 UTC becomes 01:30 of the next day.
absl::CivilSecond ReportPage::Local(absl::Time instant) const {
  return absl::ToCivilSecond(instant + absl::Seconds(scope_.zone.OffsetSeconds(instant)),
                             absl::UTCTimeZone());
}

// No value when the stored time cannot be parsed; such an entry goes to a section without a date.
// The offset is kept beside the local time so that AppendMeta can compare it with that of the
// entry's own zone.
std::optional<ReportPage::When> ReportPage::WhenOf(const std::string& occurred_at) const {
  absl::StatusOr<absl::Time> instant = journal::ParseOccurredAt(occurred_at);
  if (!instant.ok()) return std::nullopt;
  When when;
  when.instant = *instant;
  when.offset = scope_.zone.OffsetSeconds(*instant);
  when.local = absl::ToCivilSecond(*instant + absl::Seconds(when.offset), absl::UTCTimeZone());
  return when;
}

// Looks each name up once and remembers failures too, as an empty value, so that many entries with
// the same unknown zone cost one attempt to load it.
const std::optional<journal::Zone>& ReportPage::EntryZone(const std::string& name) {
  auto found = entry_zones_.find(name);
  if (found != entry_zones_.end()) return found->second;
  std::optional<journal::Zone> zone;
  // An empty name would mean the default zone and "Local" this machine's,
  // neither of which is the zone the entry was written in.
  if (!name.empty() && name != "Local") {
    absl::StatusOr<journal::Zone> loaded = journal::Location(name);
    if (loaded.ok()) zone = *loaded;
  }
  return entry_zones_.emplace(name, std::move(zone)).first->second;
}

// Keeps one recap per day. The first stays unless a later one is in the asked language and the
// first is not: when "de" is asked for, en, de, fr in that order leave de. With no language asked
// for, the first stays. A recap added after its day was opened finds no cards for its sources, so
// they show as plain IDs.
void ReportPage::AddRecap(const journal::Recap& recap) {
  const std::optional<absl::CivilDay> day = ParseDay(recap.date);
  if (!day.has_value()) return;
  auto found = recaps_.find(*day);
  if (found != recaps_.end()) {
    // Only a recap in the asked language displaces the day's first.
    const auto asked = [&](const std::string& language) {
      return !scope_.language.empty() && absl::EqualsIgnoreCase(language, scope_.language);
    };
    if (asked(found->second.recap.language) || !asked(recap.language)) return;
  } else {
    found = recaps_.emplace(*day, DayRecap{}).first;
  }
  found->second.recap = recap;
  // AppendDetailsMarkdown adds to the string, so the displaced recap's text has to go first or
  // both would be shown.
  found->second.html.clear();
  AppendDetailsMarkdown(&found->second.html, recap.markdown);
}

// Runs from LayOutDay for an anchored day, so open_day_ holds a value. By then the day's entries
// have been through AddEntry, which gives the cards their labels.
void ReportPage::AppendRecap(std::string* out) {
  const auto found = recaps_.find(*open_day_);
  if (found == recaps_.end()) return;
  const journal::Recap& recap = found->second.recap;
  out->append(
      "<div class=\"recap\">\n<p class=\"recap-meta\"><span class=\"recap-title\">Recap</span> · "
      "<span class=\"language\">");
  AppendHtmlText(out, recap.language);
  out->append("</span> · written by <span class=\"model\">");
  AppendHtmlText(out, recap.model);
  out->append("</span></p>\n");
  // The recap's own text is in its language; the words around it are not.
  if (!found->second.html.empty()) {
    out->append("<div class=\"details\" lang=\"");
    AppendHtmlText(out, recap.language);
    out->append("\">\n");
    out->append(found->second.html);
    out->append("</div>\n");
  }
  if (!recap.sources.empty()) {
    out->append("<p class=\"recap-sources\">From ");
    for (size_t i = 0; i < recap.sources.size(); ++i) {
      if (i > 0) out->append(", ");
      const std::string& id = recap.sources[i];
      const auto card = recap_cards_.find(id);
      // A source gets a link only if an entry with that ID was added to this day and its ID can
      // serve as an anchor. Otherwise the bare ID is shown.
      const std::string anchor =
          card == recap_cards_.end() || !card->second.has_value() ? "" : EntryAnchor(id);
      if (anchor.empty()) {
        out->append("<span class=\"gone\">");
        AppendHtmlText(out, id);
        out->append("</span>");
        continue;
      }
      // The label was escaped when AddEntry made it; escaping it again would show the entities
      // themselves.
      absl::StrAppend(out, "<a href=\"#", anchor, "\">", *card->second, "</a>");
    }
    out->append("</p>\n");
  }
  out->append("</div>\n");
}

// Renders the details on the spot. The other overload takes details that are HTML already, for a
// caller that rendered them elsewhere.
absl::Status ReportPage::AddEntry(const journal::Entry& entry) {
  std::string details_html;
  AppendDetailsMarkdown(&details_html, entry.details);
  return AddEntry(entry, details_html);
}

// Counts the entry, opens a new day when the date changes, labels its recap link, then keeps or
// lays out the entry. The HTML given here is copied into the page without escaping.
absl::Status ReportPage::AddEntry(const journal::Entry& entry, std::string_view details_html) {
  ++entry_count_;
  ++kind_counts_[entry.kind];
  const std::optional<When> when = WhenOf(entry.occurred_at);
  std::optional<absl::CivilDay> day;
  if (when.has_value()) day = absl::CivilDay(when->local);

  // An entry whose time cannot be read has no day, which equals the empty open_day_ of a fresh
  // page; in_day_ makes sure that such a first entry still opens a section. Neighbours without a
  // readable time share one.
  if (!in_day_ || day != open_day_) {
    // The old day is laid out first, since OpenDay resets the state that LayOutDay reads.
    JOT_RETURN_IF_ERROR(LayOutDay());
    OpenDay(day);
  }
  // Counted after OpenDay, which takes a day already in day_counts_ for one that came back.
  // Counted earlier, each day would lose its anchor and its recap.
  if (day.has_value()) ++day_counts_[*day];
  ++day_entries_;
  if (!recap_cards_.empty()) {
    // A source of the day's recap: what its link will show.
    const auto card = recap_cards_.find(entry.id);
    // Should an ID occur twice in a day, the first entry keeps the label.
    if (card != recap_cards_.end() && !card->second.has_value()) {
      std::string label;
      if (when.has_value()) {
        AppendClock(&label, when->local);
        label.push_back(' ');
      }
      AppendHtmlText(&label, entry.summary);
      card->second = std::move(label);
    }
  }
  if (day_entries_ <= kFoldAbove) {
    Keep(entry, when, details_html);
    return absl::OkStatus();
  }
  // The day has become busy: what it kept is laid out folded, and so is
  // every entry after.
  if (day_entries_ == kFoldAbove + 1) {
    // On a page of all projects a busy day always lists its entries under
    // their projects' headings, so that its lines need not name them.
    day_under_headings_ = scope_.projects == ReportScope::Projects::kAll;
    // The kept entries go in before the current one, so that the day stays in the order it came
    // in. The flag above is set first because AppendMeta reads it to decide whether a line names
    // its project.
    JOT_RETURN_IF_ERROR(LayOutKept(Fold::kYes));
  }
  return AppendToGroup(entry, when, details_html, Fold::kYes);
}

void ReportPage::OpenDay(const std::optional<absl::CivilDay>& day) {
  in_day_ = true;
  open_day_ = day;
  // Entries come newest first, so a day's entries are together; should a
  // day come back (rows out of order), its second section gets no anchor,
  // as ids must be unique, and no recap.
  open_day_anchored_ = day.has_value() && day_counts_.find(*day) == day_counts_.end();
  day_entries_ = 0;
  day_under_headings_ = false;
  recap_cards_.clear();
  if (open_day_anchored_) {
    const auto recap = recaps_.find(*day);
    if (recap != recaps_.end()) {
      // The cards start without a label, which marks a source not yet met. A source listed twice
      // gets one card.
      for (const std::string& id : recap->second.recap.sources)
        recap_cards_.emplace(id, std::nullopt);
    }
  }
}

// Copies the entry, as it may be laid out long after the caller's is gone. The copy holds the
// fields that AppendEntry, AppendMeta and AppendToGroup read, with the details as HTML; a further
// field used there must be copied here too, or a reused slot would show an earlier entry's value.
void ReportPage::Keep(const journal::Entry& entry, const std::optional<When>& when,
                      std::string_view details_html) {
  // The slots of earlier days are assigned over, so that their strings'
  // memory serves again.
  if (day_kept_ == kept_.size()) kept_.emplace_back();
  // day_kept_ counts the slots in use and may be less than kept_.size(), since kept_ does not
  // shrink between days.
  KeptEntry& kept = kept_[day_kept_++];
  kept.entry.id = entry.id;
  kept.entry.occurred_at = entry.occurred_at;
  kept.entry.timezone = entry.timezone;
  kept.entry.project = entry.project;
  kept.entry.kind = entry.kind;
  kept.entry.summary = entry.summary;
  kept.entry.source_ref = entry.source_ref;
  kept.entry.tags = entry.tags;
  kept.when = when;
  kept.details_html.assign(details_html);
}

absl::Status ReportPage::LayOutKept(Fold fold) {
  for (size_t i = 0; i < day_kept_; ++i) {
    const KeptEntry& kept = kept_[i];
    JOT_RETURN_IF_ERROR(AppendToGroup(kept.entry, kept.when, kept.details_html, fold));
  }
  // Marks the slots as free, so that LayOutDay does not lay the same entries out a second time
  // when the day has become busy.
  day_kept_ = 0;
  return absl::OkStatus();
}

// Adds the entry's HTML to the day's buffer and notes where it lies and to which group it belongs.
// LayOutDay can then order the groups by moving these small pieces instead of the text.
absl::Status ReportPage::AppendToGroup(const journal::Entry& entry, const std::optional<When>& when,
                                       std::string_view details_html, Fold fold) {
  scratch_.clear();
  AppendEntry(&scratch_, entry, when, details_html, fold);
  if (day_html_ == nullptr) day_html_ = std::make_unique<base::LargeBuffer>();
  // Pieces are offsets, not pointers, so they hold while the buffer grows. Entries of 500 and 400
  // bytes become 0 to 500 and 500 to 900.
  const size_t begin = day_html_->size();
  absl::Status appended = day_html_->Append(scratch_);
  if (!appended.ok()) return base::Wrap("report", appended);
  pieces_.push_back(Piece{begin, day_html_->size(), GroupOf(entry.project)});
  return appended;
}

// The index of the project in groups_, added at its first use: projects a, b, a give 0, 1, 0.
// Indices stay valid until LayOutDay empties the list at the end of the day.
size_t ReportPage::GroupOf(const std::string& entry_project) {
  // A page of one project, or of none, lists each day in one piece.
  static const std::string kOneList;
  const std::string& project =
      scope_.projects == ReportScope::Projects::kAll ? entry_project : kOneList;
  // Tries the group of the entry before first, which spares the search through the list when a
  // project's entries follow one another.
  if (!pieces_.empty() && groups_[pieces_.back().group] == project) return pieces_.back().group;
  for (size_t i = 0; i < groups_.size(); ++i) {
    if (groups_[i] == project) return i;
  }
  groups_.push_back(project);
  return groups_.size() - 1;
}

// Writes the open day to the timeline: its heading, its recap, then its entries in groups. Does
// nothing when no day is open, so Finish may call it on a page without entries.
absl::Status ReportPage::LayOutDay() {
  if (!in_day_) return absl::OkStatus();
  if (day_kept_ > 0) {
    // A quiet day has headings when its entries belong to several projects.
    for (size_t i = 1; i < day_kept_ && !day_under_headings_; ++i) {
      // One project that differs from the first entry's is enough: a, a, b turns the headings on
      // at the third. This is settled before the entries are laid out, because under headings
      // their lines leave the project out.
      day_under_headings_ = scope_.projects == ReportScope::Projects::kAll &&
                            kept_[i].entry.project != kept_[0].entry.project;
    }
    JOT_RETURN_IF_ERROR(LayOutKept(Fold::kNo));
  }
  in_day_ = false;
  scratch_.clear();
  if (!open_day_.has_value()) {
    scratch_.append("<section class=\"day\"><h3>Time not readable</h3>\n");
  } else {
    if (open_day_anchored_) {
      absl::StrAppend(&scratch_, "<section class=\"day\" id=\"", DayAnchor(*open_day_), "\">");
    } else {
      scratch_.append("<section class=\"day\">");
    }
    scratch_.append("<h3>");
    // When the page has links, the date is a link to the day; the closing tag further down depends
    // on the same condition.
    if (links_.on()) {
      scratch_.append("<a href=\"");
      links_.AppendDayHref(&scratch_, *open_day_);
      scratch_.append("\">");
    }
    absl::StrAppend(&scratch_, "<time datetime=\"", journal::DateText(*open_day_), "\">",
                    LongDate(*open_day_), "</time>", links_.on() ? "</a>" : "", "</h3>\n");
    if (open_day_anchored_) AppendRecap(&scratch_);
  }
  // Under headings each project has a section, by path, and entries
  // without a project come last; otherwise the day has its list alone.
  const bool grouped = day_under_headings_;
  // A group's place on the page. Without headings it stays the order of first use and nothing is
  // sorted.
  std::vector<size_t> rank(groups_.size());
  for (size_t i = 0; i < rank.size(); ++i) rank[i] = i;
  if (grouped) {
    std::vector<size_t> by_name = rank;
    std::sort(by_name.begin(), by_name.end(), [this](size_t a, size_t b) {
      const std::string& pa = groups_[a];
      const std::string& pb = groups_[b];
      // When just one of the two names is empty, the named project goes first.
      if (pa.empty() != pb.empty()) return pb.empty();
      return pa < pb;
    });
    // Turns the sorted list into a place for each group. With groups b, none, a the sorted list is
    // 2, 0, 1 and the ranks are 1, 2, 0: b second, none last, a first.
    for (size_t i = 0; i < by_name.size(); ++i) rank[by_name[i]] = i;
    // Stable: each project's entries stay newest first.
    std::stable_sort(pieces_.begin(), pieces_.end(), [&rank](const Piece& a, const Piece& b) {
      return rank[a.group] < rank[b.group];
    });
  }
  absl::Status written = absl::OkStatus();
  const std::string_view html = day_html_ == nullptr ? "" : day_html_->view();
  for (size_t i = 0; i < pieces_.size() && written.ok(); ++i) {
    const Piece& piece = pieces_[i];
    if (i == 0 || (grouped && piece.group != pieces_[i - 1].group)) {
      // For the first piece scratch_ still holds the day's heading and recap, so the list is added
      // to it. Later its content has been written already and is replaced. A later piece gets here
      // only under headings, so there is a group section to close.
      if (i > 0) scratch_.assign("</ol></section>\n");
      if (grouped) {
        scratch_.append("<section class=\"group\"><h4 class=\"group-name\">");
        if (groups_[piece.group].empty()) {
          scratch_.append("No project");
        } else {
          AppendProject(&scratch_, groups_[piece.group]);
        }
        scratch_.append("</h4>\n");
      }
      scratch_.append("<ol class=\"entries\">\n");
      written = timeline_.Append(scratch_);
    }
    // Neighbours of one group go over in one piece.
    size_t end = piece.end;
    // Joins pieces that also touch in the buffer: 0 to 500 and 500 to 900 of one group are
    // appended once, as 0 to 900. After sorting, neighbours may have a gap between them, and then
    // each is appended separately.
    while (i + 1 < pieces_.size() && pieces_[i + 1].group == piece.group &&
           pieces_[i + 1].begin == end) {
      end = pieces_[++i].end;
    }
    if (written.ok()) written = timeline_.Append(html.substr(piece.begin, end - piece.begin));
  }
  scratch_.assign(grouped ? "</ol></section>\n</section>\n" : "</ol>\n</section>\n");
  if (written.ok()) written = timeline_.Append(scratch_);
  // Pieces point into the buffer and at groups_, so all three go together, also after a failure.
  // Letting go of the buffer means that the laid-out HTML of one day at most is held beside the
  // timeline.
  pieces_.clear();
  groups_.clear();
  day_html_.reset();
  if (!written.ok()) return base::Wrap("report", written);
  return written;
}

// The line with the time, zone, kind and project. The element is a span inside a summary line and
// a div in an open entry. A time that could not be parsed is shown as it was stored, escaped.
void ReportPage::AppendMeta(std::string* out, const journal::Entry& entry,
                            const std::optional<When>& when, std::string_view element) {
  out->push_back('<');
  out->append(element);
  out->append(" class=\"meta\">");
  if (when.has_value()) {
    out->append("<time datetime=\"");
    out->append(DatetimeText(entry.occurred_at, when->instant));
    out->append("\">");
    AppendClock(out, when->local);
    out->append("</time>");
  } else {
    out->append("<span class=\"time\">");
    AppendHtmlText(out, entry.occurred_at);
    out->append("</span>");
  }
  if (!entry.timezone.empty()) {
    out->append(" <span class=\"tz\">");
    // Beside the time in the report's zone, the entry's own zone; where its
    // clock read differently, that reading too.
    const std::optional<journal::Zone>& own = EntryZone(entry.timezone);
    if (when.has_value() && own.has_value()) {
      const int offset = own->OffsetSeconds(when->instant);
      // Compares offsets and not names, so two zones that agree at that instant show one time.
      // With the report at UTC and the entry's zone two hours ahead, 20:00 is followed by 22:00
      // and the zone's name.
      if (offset != when->offset) {
        AppendClock(
            out, absl::ToCivilSecond(when->instant + absl::Seconds(offset), absl::UTCTimeZone()));
        out->push_back(' ');
      }
    }
    AppendHtmlText(out, entry.timezone);
    out->append("</span>");
  }
  out->append(" <span class=\"badge\">");
  AppendHtmlText(out, entry.kind);
  out->append("</span>");
  // Named only where the reader could not tell otherwise: on a page of all projects, on a day
  // without project headings.
  if (scope_.projects == ReportScope::Projects::kAll && !day_under_headings_ &&
      !entry.project.empty()) {
    out->append(" <span class=\"project\">");
    AppendProject(out, entry.project);
    out->append("</span>");
  }
  out->append("</");
  out->append(element);
  out->push_back('>');
}

// Writes one list item, either open or folded into a single line that unfolds when there is
// something below it.
void ReportPage::AppendEntry(std::string* out, const journal::Entry& entry,
                             const std::optional<When>& when, std::string_view details_html,
                             Fold fold) {
  out->append("<li class=\"entry ");
  out->append(KindClass(entry.kind));
  if (fold == Fold::kYes) out->append(" folded");
  out->append("\"");
  // Written in place: EntryAnchor's form, without a string per entry.
  if (AnchorsAsIs(entry.id)) {
    out->append(" id=\"e-");
    out->append(entry.id);
    out->push_back('"');
  }
  out->append(">\n");
  // Decides between a details element and a plain paragraph. The opening tag, the end of the line
  // and the closing tag below all depend on it, so they must keep using the same value.
  const bool has_body = !entry.source_ref.empty() || !details_html.empty();
  if (fold == Fold::kYes) {
    // The summary line holds phrasing content only, as <summary> must.
    out->append(has_body ? "<details><summary>" : "<p class=\"line\">");
    AppendMeta(out, entry, when, "span");
    out->append(" <span class=\"summary\">");
    AppendHtmlText(out, entry.summary);
    out->append("</span>");
    AppendTags(out, entry.tags, TagsAs::kInline);
    out->append(has_body ? "</summary>\n" : "</p>\n");
  } else {
    AppendMeta(out, entry, when, "div");
    out->append("\n<h4 class=\"summary\">");
    AppendHtmlText(out, entry.summary);
    out->append("</h4>\n");
    AppendTags(out, entry.tags);
  }
  if (!entry.source_ref.empty()) {
    out->append("<p class=\"source\">Source: ");
    // A source that is not a web link stays text, so that no other scheme becomes an address to
    // follow.
    if (IsWebLink(entry.source_ref)) {
      out->append("<a href=\"");
      AppendHref(out, entry.source_ref);
      out->append("\">");
      AppendHtmlText(out, entry.source_ref);
      out->append("</a>");
    } else {
      AppendHtmlText(out, entry.source_ref);
    }
    out->append("</p>\n");
  }
  AppendDetailsHtml(out, details_html);
  if (fold == Fold::kYes && has_body) out->append("</details>\n");
  out->append("</li>\n");
}

void ReportPage::AddTodo(const journal::Todo& todo) {
  ++todo_count_;
  todos_.append("<li class=\"todo\">\n<h3 class=\"title\">");
  AppendHtmlText(&todos_, todo.title);
  todos_.append("</h3>\n<div class=\"meta\">");
  if (absl::StatusOr<absl::Time> created = journal::ParseOccurredAt(todo.created_at);
      created.ok()) {
    // The visible date is the day in the report's zone, while the attribute holds the instant in
    // UTC: at two hours ahead, 23:00 UTC on the 18th reads as the 19th. A time that cannot be
    // parsed leaves the date out.
    const absl::CivilDay day(Local(*created));
    absl::StrAppend(&todos_, "<span>added <time datetime=\"", journal::UtcSecondText(*created),
                    "\">", journal::DateText(day), "</time></span>");
  }
  if (scope_.projects == ReportScope::Projects::kAll && !todo.project.empty()) {
    todos_.append(" <span class=\"project\">");
    AppendProject(&todos_, todo.project);
    todos_.append("</span>");
  }
  todos_.append("</div>\n");
  AppendTags(&todos_, todo.tags);
  AppendDetails(&todos_, todo.details);
  todos_.append("</li>\n");
}

void ReportPage::AppendProject(std::string* out, const std::string& project) const {
  if (!links_.on()) {
    AppendHtmlText(out, project);
    return;
  }
  out->append("<a href=\"");
  links_.AppendProjectHref(out, project);
  out->append("\">");
  AppendHtmlText(out, project);
  out->append("</a>");
}

// Not escaped: a project's name is returned as it is, and the callers pass it through
// AppendHtmlText.
std::string ReportPage::ProjectLabel() const {
  switch (scope_.projects) {
    case ReportScope::Projects::kAll:
      return "all projects";
    case ReportScope::Projects::kOne:
      return scope_.project;
    case ReportScope::Projects::kWithout:
      return "entries without a project";
  }
  return "";
}

// Reads the range that Finish sets, so it has no meaning before then. A single day is written
// once, and a range open at one end as "from" or "until". It holds dates and fixed words only, so
// callers add it unescaped.
std::string ReportPage::RangeText() const {
  if (first_day_.has_value() && last_day_.has_value()) {
    if (*first_day_ == *last_day_) return journal::DateText(*first_day_);
    return journal::DateText(*first_day_) + " – " + journal::DateText(*last_day_);
  }
  if (first_day_.has_value()) return "from " + journal::DateText(*first_day_);
  if (last_day_.has_value()) return "until " + journal::DateText(*last_day_);
  return "no entries";
}

void ReportPage::AppendHead(std::string* out) const {
  out->append("<!DOCTYPE html>\n<!-- generated ");
  // A comment may not hold "--"; the time never does, but it comes from
  // outside this file.
  std::string generated;
  AppendHtmlText(&generated, scope_.generated);
  // Each round turns one hyphen into a space, so the loop ends, and it searches from the start
  // again to catch pairs in longer runs: "----" becomes "- --" and then "- - ".
  for (size_t at; (at = generated.find("--")) != std::string::npos;) generated.replace(at, 2, "- ");
  out->append(generated);
  out->append(" -->\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n");
  out->append("<meta http-equiv=\"Content-Security-Policy\" content=\"");
  out->append(kPageContentSecurityPolicy);
  out->append("\">\n");
  out->append(
      "<meta name=\"referrer\" content=\"no-referrer\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"color-scheme\" content=\"light dark\">\n"
      "<meta name=\"generator\" content=\"jotline ");
  AppendHtmlText(out, scope_.version);
  out->append("\">\n<title>Journal report: ");
  AppendHtmlText(out, ProjectLabel());
  out->append(", ");
  out->append(RangeText());
  out->append("</title>\n<style>");
  out->append(kPageStyle);
  out->append("</style>\n</head>\n<body>\n");
}

void ReportPage::AppendHeader(std::string* out) const {
  out->append("<header>\n<h1>Journal report</h1>\n<p class=\"scope\"><b class=\"project\">");
  AppendHtmlText(out, ProjectLabel());
  absl::StrAppend(out, "</b> · <span class=\"range\">", RangeText(),
                  "</span> · times in <span class=\"zone\">");
  // The machine's own zone goes by "Local", which says little to a reader.
  AppendHtmlText(out, scope_.zone.name() == "Local" ? "local time" : scope_.zone.name());
  out->append("</span>");
  // The link to the whole journal is offered only where a project, a date or a filter narrows the
  // page.
  const bool filtered = scope_.projects != ReportScope::Projects::kAll || !scope_.since.empty() ||
                        !scope_.until.empty() || !scope_.filters.empty();
  if (links_.on() && filtered) {
    out->append(" · <a class=\"unfiltered\" href=\"");
    out->append(kUnfilteredPageLink);
    out->append("\">whole journal</a>");
  }
  out->append("</p>\n");
  if (!scope_.filters.empty()) {
    out->append("<p class=\"filters\">Only entries with ");
    for (size_t i = 0; i < scope_.filters.size(); ++i) {
      if (i > 0) out->append(", ");
      AppendHtmlText(out, scope_.filters[i].first);
      if (!scope_.filters[i].second.empty()) {
        out->append(" <q>");
        AppendHtmlText(out, scope_.filters[i].second);
        out->append("</q>");
      }
    }
    out->append("</p>\n");
  }
  absl::StrAppend(out, "<ul class=\"counts\">\n<li class=\"total\"><b>", entry_count_, "</b> ",
                  entry_count_ == 1 ? "entry" : "entries", "</li>\n");
  auto append_count = [&](const std::string& kind, int64_t count) {
    absl::StrAppend(out, "<li class=\"", KindClass(kind), count == 0 ? " zero" : "", "\"><b>",
                    count, "</b> ");
    AppendHtmlText(out, kind);
    out->append("</li>\n");
  };
  // The known kinds come first, in their fixed order and also with a count of zero, so the row
  // looks alike on each report.
  for (std::string_view kind : journal::kKinds) {
    const std::string name(kind);
    const auto found = kind_counts_.find(name);
    append_count(name, found == kind_counts_.end() ? 0 : found->second);
  }
  // Kinds outside the list follow, and just those that some entry has, so that the counts still
  // add up to the total.
  for (const auto& [kind, count] : kind_counts_) {
    if (!IsKnownKind(kind)) append_count(kind, count);
  }
  out->append("</ul>\n</header>\n");
}

absl::Status ReportPage::Finish() {
  JOT_RETURN_IF_ERROR(LayOutDay());
  first_day_ = ParseDay(scope_.since);
  last_day_ = ParseDay(scope_.until);
  // The asked range goes first; an end left open takes the earliest or latest day that has
  // entries. For this day_counts_ has to be ordered by day. Entries without a readable time have
  // no part in it.
  if (!first_day_.has_value() && !day_counts_.empty()) first_day_ = day_counts_.begin()->first;
  if (!last_day_.has_value() && !day_counts_.empty()) last_day_ = day_counts_.rbegin()->first;

  head_.clear();
  AppendHead(&head_);
  AppendHeader(&head_);
  head_.append("<main>\n");
  if (!day_counts_.empty()) {
    head_.append(
        "<section class=\"calendar\" aria-labelledby=\"activity\">\n"
        "<h2 id=\"activity\">Activity</h2>\n");
    // A page of a chosen range draws the months of that range; a page of
    // the whole journal the years that have entries.
    const CalendarSpan span = scope_.since.empty() && scope_.until.empty()
                                  ? CalendarSpan::kWholeYears
                                  : CalendarSpan::kRangeMonths;
    // Both ends hold a value here, because a day with entries fills whichever end was not asked
    // for.
    AppendCalendar(&head_, day_counts_, *first_day_, *last_day_, span, links_);
    head_.append(
        "<p class=\"legend\" aria-hidden=\"true\">Fewer <span class=\"l0\"></span>"
        "<span class=\"l1\"></span><span class=\"l2\"></span><span class=\"l3\"></span>"
        "<span class=\"l4\"></span> more</p>\n</section>\n");
  }
  // This section stays open at the end of the head, the timeline's days go inside it, and the tail
  // begins by closing it.
  head_.append(
      "<section class=\"timeline\" aria-labelledby=\"timeline\">\n"
      "<h2 id=\"timeline\">Timeline</h2>\n");
  if (entry_count_ == 0) head_.append("<p class=\"empty\">No entries match.</p>\n");

  tail_.clear();
  tail_.append("</section>\n<section class=\"todos\" aria-labelledby=\"todos\">\n");
  absl::StrAppend(&tail_, "<h2 id=\"todos\">Open todos <span class=\"n\">(", todo_count_,
                  ")</span></h2>\n");
  if (todo_count_ == 0) {
    tail_.append("<p class=\"empty\">No open todos.</p>\n");
  } else {
    tail_.append("<ul class=\"todo-list\">\n");
    tail_.append(todos_);
    tail_.append("</ul>\n");
  }
  tail_.append("</section>\n</main>\n<footer>Made by jotline ");
  AppendHtmlText(&tail_, scope_.version);
  tail_.append(".</footer>\n</body>\n</html>\n");
  std::string().swap(todos_);
  std::vector<KeptEntry>().swap(kept_);
  recaps_.clear();
  return absl::OkStatus();
}

// Stops at the first write that fails, which leaves the output cut short. It changes nothing in
// the page, so it can be called again; before Finish the head and the tail are still empty.
absl::Status ReportPage::WriteTo(base::Output& out) const {
  JOT_RETURN_IF_ERROR(out.Write(head_));
  JOT_RETURN_IF_ERROR(out.Write(timeline_.view()));
  return out.Write(tail_);
}

}  // namespace jot::report
