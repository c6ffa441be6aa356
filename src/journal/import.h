// Moving a journal: every entry and todo of one journal copied into another
// with their IDs, so that a local journal can move onto a server (or back)
// and a second run copies nothing new. A source is not trusted: each row is
// checked as an add would check it, and a row that fails is left out and
// named with its reason while the rest is copied.
#ifndef JOTLINE_JOURNAL_IMPORT_H_
#define JOTLINE_JOURNAL_IMPORT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "journal/store.h"

namespace jot::journal {

// The columns of a source row, in this order; a source reads them as
// stored, before any check.
inline constexpr const char* kImportEntryColumns[] = {
    "id",      "occurred_at", "timezone",   "project",   "kind",
    "summary", "details",     "source_ref", "event_key", "tags"};
inline constexpr const char* kImportTodoColumns[] = {"id",   "title",      "details",     "project",
                                                     "tags", "created_at", "completed_at"};
inline constexpr const char* kImportRecapColumns[] = {"id",       "date",       "timezone",
                                                      "language", "model",      "markdown",
                                                      "sources",  "created_at", "updated_at"};

// One row of a source table.
struct SourceRow {
  // The values in the column order above; nullopt for NULL.
  std::vector<std::optional<std::string>> values;
  // Non-empty when the row could not be read whole (a value far over the
  // size bound, as a generated column can make): why, e.g. "details
  // exceeds 4194304 bytes". The values then hold at most the id.
  std::string unreadable;
};

// Where an import reads from. Each call continues where the last one of the
// same table ended.
class ImportSource {
 public:
  virtual ~ImportSource() = default;
  // Up to `max_rows` rows, fewer once their text passes `max_bytes` (so a
  // page of large rows stays small); empty at the end of the table.
  virtual absl::Status NextEntries(size_t max_rows, size_t max_bytes,
                                   std::vector<SourceRow>* rows) = 0;
  virtual absl::Status NextTodos(size_t max_rows, size_t max_bytes,
                                 std::vector<SourceRow>* rows) = 0;
  // The same for recaps; a source without them has none.
  virtual absl::Status NextRecaps(size_t max_rows, size_t max_bytes, std::vector<SourceRow>* rows) {
    (void)max_rows;
    (void)max_bytes;
    rows->clear();
    return absl::OkStatus();
  }
  // Ends the reading, reporting what the source reports then.
  virtual absl::Status Close() = 0;
};

// Projects renamed on the way in: a row stored under a key of the map is
// imported under its value, and every other row keeps its project. The
// empty project (a row without one) is a key like any other, and the empty
// value takes the project away. Each row is renamed once, by its stored
// project: a map of a to b and b to c sends a to b, not to c.
using ProjectMap = std::map<std::string, std::string, std::less<>>;

// What the target can hold beyond what every journal holds.
enum class TextRule {
  // A local file: bytes as given in a project path and in todo text (which
  // come from the command line as they are), UTF-8 everywhere else.
  kFile,
  // A server: UTF-8 without U+0000 everywhere.
  kServer,
};

// A source row left out because it is not one an add could have made.
struct InvalidRow {
  std::string record;  // "entry", "todo" or "recap"
  std::string id;      // as stored in the source, cut to kMaxListedIdBytes
  std::string reason;  // e.g. "kind must be one of ..."
};

// The bounds of the answer, whatever the source holds.
inline constexpr size_t kMaxListedInvalidRows = 100;
inline constexpr size_t kMaxListedIdBytes = 64;

struct ImportCounts {
  int64_t entries_copied = 0;
  // Stored already: the same ID, or the same project, event key and content
  // under another ID (a retry that reached both journals).
  int64_t entries_present = 0;
  // The project and event key belong to a target entry with other content:
  // left out, never merged. Their IDs, in the order met.
  std::vector<std::string> refused_ids;
  int64_t todos_copied = 0;
  int64_t todos_present = 0;  // same ID stored: the target's version stays
  // Recaps, after the entries: copied, stored already (the same ID, or the
  // same date, zone, language and content), and refused because the
  // target holds another recap of that date, zone and language (the
  // target's stays). Each must pass the recap rules, its sources entries
  // of its day in the target.
  int64_t recaps_copied = 0;
  int64_t recaps_present = 0;
  int64_t recaps_refused = 0;
  int64_t recaps_invalid = 0;
  // Rows that failed the checks: every one counted, the first
  // kMaxListedInvalidRows listed in the order met.
  int64_t entries_invalid = 0;
  int64_t todos_invalid = 0;
  // Rows of the source whose stored project was a key of the ProjectMap,
  // whatever became of them then.
  int64_t entries_mapped = 0;
  int64_t todos_mapped = 0;
  std::vector<InvalidRow> invalid;
};

// Copies `source` into `target`, a page of rows per target transaction, so
// that a failure or a kill leaves whole pages behind and a second run
// completes the rest. Rows that fail the checks are counted and listed, not
// copied. `progress`, when set, is called after each page with the counts
// so far. Fails with the first error of either store; an insert's error
// names the entry or todo ("entry <ID>: <cause>"), unless the target
// replaces it with a fault of the whole journal.
// `max_value_bytes` bounds each text of a row, as the front ends bound
// their input ("details exceeds N bytes"). `projects` renames a row's
// project before any check, so a new project passes the checks a stored
// one does; an entry then finds a stored one by its new project and
// event key, so two source projects renamed to one keep the first of two
// entries with one key (the other is present, or refused when its content
// differs).
absl::StatusOr<ImportCounts> Import(ImportSource& source, Store& target, TextRule rule,
                                    size_t max_value_bytes, const ProjectMap& projects,
                                    const std::function<void(const ImportCounts&)>& progress);

}  // namespace jot::journal

#endif  // JOTLINE_JOURNAL_IMPORT_H_
