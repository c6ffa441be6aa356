#include "journal/import.h"

#include <optional>
#include <string_view>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/time/time.h"
#include "base/status.h"
#include "base/text.h"
#include "base/utf8.h"
#include "journal/entry.h"
#include "journal/recap.h"
#include "journal/tags.h"
#include "journal/timestamp.h"
#include "journal/timezone.h"

namespace jot::journal {
namespace {

constexpr size_t kPageSize = 500;
// Text read per page at most (plus one row): large rows make short pages.
constexpr size_t kPageBytes = size_t{16} << 20;

// Where `name` stands in a row of `columns`.
template <size_t N>
constexpr size_t ColumnIndex(const char* const (&columns)[N], std::string_view name) {
  size_t i = 0;
  while (i < N && std::string_view(columns[i]) != name) ++i;
  return i;
}

// Renames the row's project when the map holds it; counts the row then. A
// row without its values (unreadable) is left as it is.
void MapProject(const ProjectMap& projects, size_t column, SourceRow& row, int64_t& mapped) {
  if (projects.empty() || column >= row.values.size() || !row.values[column].has_value()) return;
  const auto found = projects.find(*row.values[column]);
  if (found == projects.end()) return;
  row.values[column] = found->second;
  ++mapped;
}

bool SameEntry(const Entry& a, const Entry& b) {
  return a.tags == b.tags && a.occurred_at == b.occurred_at && a.timezone == b.timezone &&
         a.project == b.project && a.kind == b.kind && a.summary == b.summary &&
         a.details == b.details && a.source_ref == b.source_ref && a.event_key == b.event_key;
}

// A row's values by column name, with the checks every column shares.
class RowReader {
 public:
  RowReader(const SourceRow& row, const char* const* names, size_t count, TextRule rule,
            size_t max_bytes)
      : row_(row), names_(names), count_(count), rule_(rule), max_bytes_(max_bytes) {}

  // The value of `name`, which must not be NULL; `any_bytes` lets a local
  // target keep bytes that are not UTF-8, as it does for that column.
  absl::StatusOr<std::string> Text(const char* name, bool any_bytes = false) const {
    JOT_ASSIGN_OR_RETURN(std::optional<std::string> value, Nullable(name, any_bytes));
    if (!value.has_value()) return base::Error(absl::StrCat(name, " is null"));
    return *std::move(value);
  }

  absl::StatusOr<std::optional<std::string>> Nullable(const char* name,
                                                      bool any_bytes = false) const {
    size_t i = 0;
    while (i < count_ && std::string_view(names_[i]) != name) ++i;
    if (i >= count_ || i >= row_.values.size()) return std::optional<std::string>();
    const std::optional<std::string>& value = row_.values[i];
    if (value.has_value()) {
      if (value->size() > max_bytes_) {
        return base::Error(absl::StrCat(name, " exceeds ", max_bytes_, " bytes"));
      }
      if (rule_ == TextRule::kServer || !any_bytes) {
        if (!base::IsValidUtf8(*value)) return base::Error(absl::StrCat(name, " is not UTF-8"));
      }
      if (rule_ == TextRule::kServer && value->find('\0') != std::string::npos) {
        return base::Error(
            absl::StrCat(name, " holds U+0000 (a NUL character), which a server cannot store"));
      }
    }
    return value;
  }

 private:
  const SourceRow& row_;
  const char* const* names_;
  size_t count_;
  TextRule rule_;
  size_t max_bytes_;
};

// An RFC 3339 instant, as every stored time is.
absl::StatusOr<absl::Time> CheckInstant(const char* name, const std::string& text) {
  absl::StatusOr<absl::Time> instant = ParseOccurredAt(text);
  if (!instant.ok()) return base::Wrap(absl::StrCat(name, " must be RFC3339"), instant.status());
  return instant;
}

// The tag list, decoded: a NUL escaped as \u0000 in the list's text is a
// NUL in a tag, which a server cannot store.
absl::StatusOr<std::vector<std::string>> CheckTags(const std::string& text, TextRule rule) {
  absl::StatusOr<std::vector<std::string>> tags = ParseTagListText(text);
  if (!tags.ok()) return base::Wrap("tags", tags.status());
  if (rule == TextRule::kServer) {
    for (const std::string& tag : *tags) {
      if (tag.find('\0') != std::string::npos) {
        return base::Error("tags hold U+0000 (a NUL character), which a server cannot store");
      }
    }
  }
  return tags;
}

absl::Status CheckId(const std::string& id) {
  if (id.empty()) return base::Error("id is required");
  if (id.size() > kMaxListedIdBytes) {
    return base::Error(absl::StrCat("id exceeds ", kMaxListedIdBytes, " bytes"));
  }
  return absl::OkStatus();
}

// The entry a source row holds, checked in the order an add checks its
// input: kind, summary, zone, time, tags; then the remaining texts.
absl::StatusOr<Entry> ReadEntry(const SourceRow& row, TextRule rule, size_t max_bytes) {
  const RowReader r(row, kImportEntryColumns, std::size(kImportEntryColumns), rule, max_bytes);
  Entry entry;
  if (!row.unreadable.empty()) return base::Error(row.unreadable);
  JOT_ASSIGN_OR_RETURN(entry.id, r.Text("id"));
  JOT_RETURN_IF_ERROR(CheckId(entry.id));
  JOT_ASSIGN_OR_RETURN(entry.kind, r.Text("kind"));
  JOT_RETURN_IF_ERROR(CheckKind(entry.kind));
  JOT_ASSIGN_OR_RETURN(entry.summary, r.Text("summary"));
  if (base::TrimSpace(entry.summary).empty()) return base::Error("summary is required");
  JOT_ASSIGN_OR_RETURN(entry.timezone, r.Text("timezone"));
  JOT_RETURN_IF_ERROR(Location(entry.timezone).status());
  JOT_ASSIGN_OR_RETURN(entry.occurred_at, r.Text("occurred_at"));
  JOT_ASSIGN_OR_RETURN(const absl::Time occurred, CheckInstant("occurred_at", entry.occurred_at));
  // Listing order and date filters compare the stored texts byte-wise.
  if (EntryTimestamp(occurred) != entry.occurred_at) {
    return base::Error("occurred_at is not in the stored form " + EntryTimestamp(occurred));
  }
  JOT_ASSIGN_OR_RETURN(const std::string tags, r.Text("tags"));
  JOT_ASSIGN_OR_RETURN(entry.tags, CheckTags(tags, rule));
  // A project path is the bytes of a directory's name.
  JOT_ASSIGN_OR_RETURN(entry.project, r.Text("project", /*any_bytes=*/true));
  JOT_ASSIGN_OR_RETURN(entry.details, r.Text("details"));
  JOT_ASSIGN_OR_RETURN(entry.source_ref, r.Text("source_ref"));
  JOT_ASSIGN_OR_RETURN(std::optional<std::string> event_key, r.Nullable("event_key"));
  entry.event_key = event_key.value_or("");
  return entry;
}

// The todo a source row holds, by the todo rules: a non-empty title, tags,
// a creation time and, when done, a completion time (journals hold both
// with and without trailing zeros in the fraction).
absl::StatusOr<Todo> ReadTodo(const SourceRow& row, TextRule rule, size_t max_bytes) {
  const RowReader r(row, kImportTodoColumns, std::size(kImportTodoColumns), rule, max_bytes);
  Todo todo;
  if (!row.unreadable.empty()) return base::Error(row.unreadable);
  JOT_ASSIGN_OR_RETURN(todo.id, r.Text("id"));
  JOT_RETURN_IF_ERROR(CheckId(todo.id));
  // Title, details and project come from the command line as given.
  JOT_ASSIGN_OR_RETURN(todo.title, r.Text("title", /*any_bytes=*/true));
  if (base::TrimSpace(todo.title).empty()) return base::Error("title is required");
  JOT_ASSIGN_OR_RETURN(const std::string tags, r.Text("tags"));
  JOT_ASSIGN_OR_RETURN(todo.tags, CheckTags(tags, rule));
  JOT_ASSIGN_OR_RETURN(todo.created_at, r.Text("created_at"));
  JOT_RETURN_IF_ERROR(CheckInstant("created_at", todo.created_at).status());
  JOT_ASSIGN_OR_RETURN(todo.completed_at, r.Nullable("completed_at"));
  if (todo.completed_at.has_value()) {
    JOT_RETURN_IF_ERROR(CheckInstant("completed_at", *todo.completed_at).status());
  }
  JOT_ASSIGN_OR_RETURN(todo.details, r.Text("details", /*any_bytes=*/true));
  JOT_ASSIGN_OR_RETURN(todo.project, r.Text("project", /*any_bytes=*/true));
  return todo;
}

void CountInvalid(const char* record, const SourceRow& row, const absl::Status& reason,
                  int64_t& count, ImportCounts& counts) {
  ++count;
  if (counts.invalid.size() >= kMaxListedInvalidRows) return;
  std::string id = row.values.empty() ? "" : row.values[0].value_or("");
  if (id.size() > kMaxListedIdBytes) id.resize(kMaxListedIdBytes);
  counts.invalid.push_back({record, std::move(id), std::string(base::Message(reason))});
}

// An insert's failure with the row it was about. The cause's payloads (a
// result code, a server's SQLSTATE) stay, so a store that finds the journal
// itself at fault can still say so in place of this message.
absl::Status AboutRow(const std::string& row, const absl::Status& failure) {
  absl::Status about = base::Wrap(row, failure);
  failure.ForEachPayload(
      [&](auto type_url, const absl::Cord& payload) { about.SetPayload(type_url, payload); });
  return about;
}

absl::Status CopyEntry(Store& target, const Entry& entry, ImportCounts& counts) {
  absl::StatusOr<bool> inserted = target.InsertEntry(entry);
  if (!inserted.ok()) return AboutRow("entry " + entry.id, inserted.status());
  if (*inserted) {
    ++counts.entries_copied;
    return absl::OkStatus();
  }
  Entry stored;
  JOT_ASSIGN_OR_RETURN(bool found, target.FindEntry(entry.id, &stored));
  if (!found && !entry.event_key.empty()) {
    JOT_ASSIGN_OR_RETURN(found,
                         target.FindEntryByEventKey(entry.project, entry.event_key, &stored));
    if (found && !SameEntry(stored, entry)) found = false;
  }
  if (found) {
    ++counts.entries_present;
  } else {
    counts.refused_ids.push_back(entry.id);
  }
  return absl::OkStatus();
}

// The recap a source row holds, by the recap rules: the date, zone and
// language forms (the language in canonical case, as a save stores it), a
// trimmed model, Markdown and sources, and stored times. Whether the
// sources are entries of its day is the target's to answer (CopyRecap).
absl::StatusOr<Recap> ReadRecap(const SourceRow& row, TextRule rule, size_t max_bytes) {
  const RowReader r(row, kImportRecapColumns, std::size(kImportRecapColumns), rule, max_bytes);
  Recap recap;
  if (!row.unreadable.empty()) return base::Error(row.unreadable);
  JOT_ASSIGN_OR_RETURN(recap.id, r.Text("id"));
  JOT_RETURN_IF_ERROR(CheckId(recap.id));
  JOT_ASSIGN_OR_RETURN(recap.date, r.Text("date"));
  JOT_ASSIGN_OR_RETURN(recap.timezone, r.Text("timezone"));
  JOT_RETURN_IF_ERROR(ResolveRecapDay(recap.date, recap.timezone).status());
  JOT_ASSIGN_OR_RETURN(recap.language, r.Text("language"));
  JOT_ASSIGN_OR_RETURN(const std::string language, CanonicalLanguage(recap.language));
  if (language != recap.language) return base::Error("language is not in canonical case");
  JOT_ASSIGN_OR_RETURN(recap.model, r.Text("model"));
  if (base::TrimSpace(recap.model).empty()) return base::Error("model is required");
  if (base::TrimSpace(recap.model) != recap.model) return base::Error("model is not trimmed");
  JOT_ASSIGN_OR_RETURN(recap.markdown, r.Text("markdown"));
  if (recap.markdown.empty()) return base::Error("markdown is required");
  JOT_ASSIGN_OR_RETURN(const std::string sources, r.Text("sources"));
  JOT_ASSIGN_OR_RETURN(recap.sources, CheckTags(sources, rule));
  if (recap.sources.empty()) return base::Error("sources must list at least one entry ID");
  JOT_ASSIGN_OR_RETURN(recap.created_at, r.Text("created_at"));
  JOT_RETURN_IF_ERROR(CheckInstant("created_at", recap.created_at).status());
  JOT_ASSIGN_OR_RETURN(recap.updated_at, r.Text("updated_at"));
  JOT_RETURN_IF_ERROR(CheckInstant("updated_at", recap.updated_at).status());
  return recap;
}

bool SameRecap(const Recap& a, const Recap& b) {
  return a.date == b.date && a.timezone == b.timezone && a.language == b.language &&
         a.model == b.model && a.markdown == b.markdown && a.sources == b.sources;
}

// Copies the recap unless its sources are not entries of its day in the
// target (invalid), or the target holds it already (present) or another
// recap of its date, zone and language (refused).
absl::Status CopyRecap(Store& target, const SourceRow& row, const Recap& recap,
                       ImportCounts& counts) {
  if (absl::Status sources = CheckRecapSources(target, recap); !sources.ok()) {
    if (sources.code() == absl::StatusCode::kUnavailable) return sources;
    CountInvalid("recap", row, sources, counts.recaps_invalid, counts);
    return absl::OkStatus();
  }
  Recap stored;
  JOT_ASSIGN_OR_RETURN(const bool taken,
                       target.FindRecap(recap.date, recap.timezone, recap.language, &stored));
  if (taken) {
    ++(stored.id == recap.id || SameRecap(stored, recap) ? counts.recaps_present
                                                         : counts.recaps_refused);
    return absl::OkStatus();
  }
  absl::StatusOr<bool> inserted = target.InsertRecap(recap, OnConflict::kSkip);
  if (!inserted.ok()) return AboutRow("recap " + recap.id, inserted.status());
  ++(*inserted ? counts.recaps_copied : counts.recaps_present);
  return absl::OkStatus();
}

absl::Status CopyTodo(Store& target, const Todo& todo, ImportCounts& counts) {
  absl::StatusOr<bool> inserted = target.InsertTodo(todo, OnConflict::kSkip);
  if (!inserted.ok()) return AboutRow("todo " + todo.id, inserted.status());
  ++(*inserted ? counts.todos_copied : counts.todos_present);
  return absl::OkStatus();
}

}  // namespace

absl::StatusOr<ImportCounts> Import(ImportSource& source, Store& target, TextRule rule,
                                    size_t max_value_bytes, const ProjectMap& projects,
                                    const std::function<void(const ImportCounts&)>& progress) {
  constexpr size_t kEntryProject = ColumnIndex(kImportEntryColumns, "project");
  constexpr size_t kTodoProject = ColumnIndex(kImportTodoColumns, "project");
  ImportCounts counts;
  std::vector<SourceRow> page;
  while (true) {
    JOT_RETURN_IF_ERROR(source.NextEntries(kPageSize, kPageBytes, &page));
    if (page.empty()) break;
    JOT_RETURN_IF_ERROR(target.InTransaction([&]() -> absl::Status {
      for (SourceRow& row : page) {
        MapProject(projects, kEntryProject, row, counts.entries_mapped);
        absl::StatusOr<Entry> entry = ReadEntry(row, rule, max_value_bytes);
        if (!entry.ok()) {
          CountInvalid("entry", row, entry.status(), counts.entries_invalid, counts);
          continue;
        }
        JOT_RETURN_IF_ERROR(CopyEntry(target, *entry, counts));
      }
      return absl::OkStatus();
    }));
    if (progress) progress(counts);
  }
  while (true) {
    JOT_RETURN_IF_ERROR(source.NextTodos(kPageSize, kPageBytes, &page));
    if (page.empty()) break;
    JOT_RETURN_IF_ERROR(target.InTransaction([&]() -> absl::Status {
      for (SourceRow& row : page) {
        MapProject(projects, kTodoProject, row, counts.todos_mapped);
        absl::StatusOr<Todo> todo = ReadTodo(row, rule, max_value_bytes);
        if (!todo.ok()) {
          CountInvalid("todo", row, todo.status(), counts.todos_invalid, counts);
          continue;
        }
        JOT_RETURN_IF_ERROR(CopyTodo(target, *todo, counts));
      }
      return absl::OkStatus();
    }));
    if (progress) progress(counts);
  }
  // After the entries, whose IDs their sources name.
  while (true) {
    JOT_RETURN_IF_ERROR(source.NextRecaps(kPageSize, kPageBytes, &page));
    if (page.empty()) break;
    // A write transaction: the look for the recap of each key and its
    // insert cannot interleave with a save of the same recap.
    // The counts are set back at each round, since a server may run the
    // work again.
    const ImportCounts before = counts;
    JOT_RETURN_IF_ERROR(target.InWriteTransaction([&]() -> absl::Status {
      counts = before;
      for (SourceRow& row : page) {
        absl::StatusOr<Recap> recap = ReadRecap(row, rule, max_value_bytes);
        if (!recap.ok()) {
          CountInvalid("recap", row, recap.status(), counts.recaps_invalid, counts);
          continue;
        }
        JOT_RETURN_IF_ERROR(CopyRecap(target, row, *recap, counts));
      }
      return absl::OkStatus();
    }));
    if (progress) progress(counts);
  }
  return counts;
}

}  // namespace jot::journal
