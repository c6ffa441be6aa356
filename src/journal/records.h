// The records a journal stores and the resolved shape of a read, shared by
// the store interface and every backend: plain data, no engine behind it.
#ifndef JOTLINE_JOURNAL_RECORDS_H_
#define JOTLINE_JOURNAL_RECORDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace jot::journal {

// The page size of a listing that names none: list and todo list, on every
// backend. (Their MCP tools page by a smaller size of their own.)
inline constexpr int64_t kDefaultPageSize = 100;

// One stored entry. Field order is the order of the JSON members.
struct Entry {
  std::vector<std::string> tags;
  std::string id;
  std::string occurred_at;  // entry timestamp form
  std::string timezone;     // stored zone name
  std::string project;      // empty: no project
  std::string kind;
  std::string summary;
  std::string details;     // left out of JSON when empty
  std::string source_ref;  // left out of JSON when empty
  std::string event_key;   // left out of JSON when empty; NULL in the database
};

// One stored todo. Field order is the order of the JSON members.
struct Todo {
  std::string id;
  std::string title;    // trimmed, never empty
  std::string details;  // exactly as given
  std::string project;  // project path; empty: no project
  std::vector<std::string> tags;
  std::string created_at;                   // todo timestamp form
  std::optional<std::string> completed_at;  // absent while the todo is open
};

// Where a keyset page read continues: the sort key of the last entry of the
// previous page. The next page starts with the entry that follows it in
// listing order.
struct EntryCursor {
  std::string occurred_at;
  std::string id;
};

enum class Paging { kOffset, kKeyset };

// A page read of entries with every filter already checked and resolved:
// what a backend turns into its one statement. Conditions combine with AND;
// an empty text or false flag leaves that condition out. Rows come newest
// first: occurred_at descending, then id descending, compared byte-wise.
struct EntryQueryPlan {
  std::string project;               // project is exactly this text
  std::string kind;                  // kind is exactly this text
  std::string event_key;             // event_key is exactly this text (never NULL)
  bool no_project = false;           // project is empty
  bool untagged = false;             // the tag list is empty
  std::optional<std::string> tag;    // the tag list holds this stored tag (maybe empty)
  std::string search;                // literal text in summary or details, ASCII case ignored
  std::optional<std::string> since;  // occurred_at >= this timestamp text
  std::optional<std::string> until;  // occurred_at < this timestamp text
  bool can_match = true;             // false: nothing can match, run nothing
  int64_t limit = kDefaultPageSize;  // rows in the page, > 0
  Paging paging = Paging::kOffset;
  int64_t offset = 0;                // kOffset: matches skipped, >= 0
  std::optional<EntryCursor> after;  // kKeyset: rows after this one; absent: from the first
};

// What building the search index did: made it now, found it made already,
// or found one that cannot be trusted and left it (a rebuild mends it);
// `entries` is how many entries the journal holds.
struct SearchIndexBuild {
  enum class Outcome { kBuilt, kPresent, kDamaged };
  Outcome outcome = Outcome::kBuilt;
  int64_t entries = 0;
};

enum class TodoStatus { kOpen, kDone, kAll };

// A page read of todos, checked: newest first by created_at, then id.
struct TodoQueryPlan {
  TodoStatus status = TodoStatus::kOpen;
  bool no_project = false;           // project is empty; wins over `project`
  std::string project;               // project is exactly this text
  bool untagged = false;             // the tag list is empty
  std::optional<std::string> tag;    // the tag list holds this stored tag (maybe empty)
  std::string search;                // literal text in title or details, ASCII case ignored
  int64_t limit = kDefaultPageSize;  // > 0
  int64_t offset = 0;                // >= 0
};

// The columns of one todo that a change sets; absent ones are kept. The
// text values are in stored form (tags as their JSON text).
struct TodoChanges {
  std::optional<std::string> title;
  std::optional<std::string> details;
  std::optional<std::string> project;
  std::optional<std::string> tags;
};

// One stored recap: the story of one local day, written by a model from
// that day's entries and kept as it came back. Field order is the column
// order and the order of the JSON members. One recap per date, zone and
// language.
struct Recap {
  std::string id;
  std::string date;                  // date text, YYYY-MM-DD
  std::string timezone;              // stored zone name the day is read in
  std::string language;              // BCP 47 tag, in canonical case
  std::string model;                 // trimmed, never empty
  std::string markdown;              // never empty, exactly as given
  std::vector<std::string> sources;  // entry IDs of that day, each once, as given
  std::string created_at;            // todo timestamp form
  std::string updated_at;            // todo timestamp form
};

// A page read of recaps, checked: newest day first, then most recently
// updated, then id descending, all compared byte-wise.
struct RecapQueryPlan {
  std::optional<std::string> since;  // date >= this date text
  std::optional<std::string> until;  // date <= this date text
  std::string language;              // language is exactly this text; empty: any
  int64_t limit = kDefaultPageSize;  // > 0
  int64_t offset = 0;                // >= 0
};

}  // namespace jot::journal

#endif  // JOTLINE_JOURNAL_RECORDS_H_
