#include "commands/text_render.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "absl/strings/str_format.h"
#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "base/text.h"
#include "base/utf8.h"
#include "journal/timestamp.h"

namespace jot::commands {
namespace {

constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kColumnGap = "  ";
constexpr std::string_view kNoProject = "(no project)";
// Labels of the one-record views are padded to the longest, "source_ref".
constexpr size_t kLabelWidth = 11;

// What a terminal would act on rather than show: C0 and C1 controls and DEL.
bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// The text for one line: every White_Space character a space, controls and
// bad bytes U+FFFD.
std::string OneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const base::DecodedRune r = base::DecodeRune(text, i);
    if (r.valid && base::IsWhiteSpace(r.code_point)) {
      out.push_back(' ');
    } else if (!r.valid || IsControl(r.code_point)) {
      base::AppendRune(&out, base::kReplacementChar);
    } else {
      out.append(text.substr(i, r.length));
    }
    i += r.length;
  }
  return out;
}

// Details as written, line breaks and tabs kept (a CR before a line feed
// dropped); other controls and bad bytes U+FFFD.
std::string Block(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const base::DecodedRune r = base::DecodeRune(text, i);
    const char32_t c = r.code_point;
    if (!r.valid || (IsControl(c) && c != '\n' && c != '\t' && c != '\r')) {
      base::AppendRune(&out, base::kReplacementChar);
    } else if (c == '\r') {
      if (i + 1 >= text.size() || text[i + 1] != '\n')
        base::AppendRune(&out, base::kReplacementChar);
    } else {
      out.append(text.substr(i, r.length));
    }
    i += r.length;
  }
  return out;
}

std::string Tags(const std::vector<std::string>& tags) {
  std::string out;
  for (const std::string& tag : tags) {
    if (!out.empty()) out.push_back(' ');
    out += "#" + tag;
  }
  return out;
}

struct LocalTime {
  absl::CivilSecond civil;
  int offset_seconds = 0;
};

// The stored UTC text read as an instant and seen in `zone`; nullopt when the
// text is not a time.
std::optional<LocalTime> ToLocal(std::string_view stored, const journal::Zone& zone) {
  const absl::StatusOr<absl::Time> instant = journal::ParseOccurredAt(stored);
  if (!instant.ok()) return std::nullopt;
  const int offset = zone.OffsetSeconds(*instant);
  return LocalTime{absl::ToCivilSecond(*instant + absl::Seconds(offset), absl::UTCTimeZone()),
                   offset};
}

std::string DateMinute(const absl::CivilSecond& t) {
  return absl::StrFormat("%04d-%02d-%02d %02d:%02d", t.year(), t.month(), t.day(), t.hour(),
                         t.minute());
}

// "+05:30": the offset cut toward zero to whole minutes.
std::string OffsetText(int offset_seconds) {
  const int minutes = std::abs(offset_seconds) / 60;
  return absl::StrFormat("%c%02d:%02d", offset_seconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

// "2026-12-31 14:05:09 +05:30 Asia/Kolkata"; the name is left out when it is
// the offset itself.
std::string FullTime(std::string_view stored, const journal::Zone& zone) {
  const std::optional<LocalTime> local = ToLocal(stored, zone);
  if (!local.has_value()) return OneLine(stored);
  const absl::CivilSecond& t = local->civil;
  std::string text = absl::StrFormat("%s:%02d ", DateMinute(t), t.second());
  const std::string offset = OffsetText(local->offset_seconds);
  text += offset;
  if (zone.name() != offset) text += " " + OneLine(zone.name());
  return text;
}

std::string Styled(std::string_view text, std::string_view style, Colour colour) {
  if (colour == Colour::kOff || style.empty() || text.empty()) return std::string(text);
  std::string styled(style);
  styled += text;
  styled += kReset;
  return styled;
}

// One cell of a listing: its plain text (which sets the width) and the style
// it is shown in.
struct Cell {
  std::string text;
  std::string_view style;
};

// The rows as aligned lines: each column padded to its widest cell but the
// last one shown, columns empty in every row left out, no trailing spaces.
std::string Columns(const std::vector<std::vector<Cell>>& rows, Colour colour) {
  if (rows.empty()) return "";
  const size_t count = rows.front().size();
  std::vector<size_t> widths(count, 0);
  for (const std::vector<Cell>& row : rows) {
    for (size_t c = 0; c < count; ++c) {
      widths[c] = std::max(widths[c], base::DisplayWidth(row[c].text));
    }
  }
  std::string out;
  for (const std::vector<Cell>& row : rows) {
    std::string line;
    for (size_t c = 0; c < count; ++c) {
      if (widths[c] == 0) continue;
      line += Styled(row[c].text, row[c].style, colour);
      line.append(widths[c] - base::DisplayWidth(row[c].text), ' ');
      line += kColumnGap;
    }
    // The padding after the last cell shown, and an empty last cell's.
    while (line.ends_with(' ')) line.pop_back();
    out += line;
    out.push_back('\n');
  }
  return out;
}

// Whether the records hold more than one distinct project ("" among them).
template <typename Record>
bool SeveralProjects(const std::vector<Record>& records) {
  for (const Record& record : records) {
    if (record.project != records.front().project) return true;
  }
  return false;
}

std::string ShortId(std::string_view id) { return OneLine(id.substr(0, kShortIdLength)); }

std::string ProjectCell(std::string_view project) {
  return project.empty() ? std::string(kNoProject) : OneLine(project);
}

// One labelled line of a record view.
void AppendField(std::string* out, std::string_view label, std::string_view value, Colour colour) {
  std::string padded(label);
  padded.resize(std::max(kLabelWidth, label.size() + 1), ' ');
  *out += Styled(padded, kDim, colour);
  *out += value;
  out->push_back('\n');
}

void AppendDetails(std::string* out, std::string_view details) {
  if (details.empty()) return;
  out->push_back('\n');
  *out += Block(details);
  if (out->back() != '\n') out->push_back('\n');
}

}  // namespace

std::string EntryListText(const std::vector<journal::Entry>& entries, const journal::Zone& zone,
                          Colour colour) {
  const bool projects = SeveralProjects(entries);
  std::vector<std::vector<Cell>> rows;
  rows.reserve(entries.size());
  for (const journal::Entry& entry : entries) {
    const std::optional<LocalTime> local = ToLocal(entry.occurred_at, zone);
    rows.push_back({
        {local.has_value() ? DateMinute(local->civil) : OneLine(entry.occurred_at), kDim},
        {OneLine(entry.kind), kBold},
        {base::FitWidth(OneLine(entry.summary), kTextSummaryWidth), ""},
        {base::FitWidth(OneLine(Tags(entry.tags)), kTextTagsWidth), ""},
        {ShortId(entry.id), kDim},
        {projects ? ProjectCell(entry.project) : "", ""},
    });
  }
  return Columns(rows, colour);
}

std::string EntryText(const journal::Entry& entry, const journal::Zone& zone, Colour colour) {
  std::string out = Styled(OneLine(entry.summary), kBold, colour);
  out.push_back('\n');
  AppendField(&out, "id", OneLine(entry.id), colour);
  AppendField(&out, "time", FullTime(entry.occurred_at, zone), colour);
  AppendField(&out, "kind", Styled(OneLine(entry.kind), kBold, colour), colour);
  if (!entry.project.empty()) AppendField(&out, "project", OneLine(entry.project), colour);
  if (!entry.tags.empty()) AppendField(&out, "tags", OneLine(Tags(entry.tags)), colour);
  if (!entry.source_ref.empty()) {
    AppendField(&out, "source_ref", OneLine(entry.source_ref), colour);
  }
  if (!entry.event_key.empty()) AppendField(&out, "event_key", OneLine(entry.event_key), colour);
  AppendDetails(&out, entry.details);
  return out;
}

std::string TodoListText(const std::vector<journal::Todo>& todos, Colour colour) {
  const bool projects = SeveralProjects(todos);
  std::vector<std::vector<Cell>> rows;
  rows.reserve(todos.size());
  for (const journal::Todo& todo : todos) {
    const bool done = todo.completed_at.has_value();
    rows.push_back({
        {done ? "done" : "open", done ? kDim : kBold},
        {base::FitWidth(OneLine(todo.title), kTextSummaryWidth), ""},
        {base::FitWidth(OneLine(Tags(todo.tags)), kTextTagsWidth), ""},
        {ShortId(todo.id), kDim},
        {projects ? ProjectCell(todo.project) : "", ""},
    });
  }
  return Columns(rows, colour);
}

std::string TodoText(const journal::Todo& todo, const journal::Zone& zone, Colour colour) {
  std::string out = Styled(OneLine(todo.title), kBold, colour);
  out.push_back('\n');
  AppendField(&out, "id", OneLine(todo.id), colour);
  AppendField(&out, "status", todo.completed_at.has_value() ? "done" : "open", colour);
  if (!todo.project.empty()) AppendField(&out, "project", OneLine(todo.project), colour);
  if (!todo.tags.empty()) AppendField(&out, "tags", OneLine(Tags(todo.tags)), colour);
  AppendField(&out, "created", FullTime(todo.created_at, zone), colour);
  if (todo.completed_at.has_value()) {
    AppendField(&out, "completed", FullTime(*todo.completed_at, zone), colour);
  }
  AppendDetails(&out, todo.details);
  return out;
}

}  // namespace jot::commands
