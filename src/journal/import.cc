#include "journal/import.h"

#include <optional>
#include <utility>

#include "base/status.h"

namespace jot::journal {
namespace {

constexpr int64_t kPageSize = 500;

bool SameEntry(const Entry& a, const Entry& b) {
  return a.tags == b.tags && a.occurred_at == b.occurred_at && a.timezone == b.timezone &&
         a.project == b.project && a.kind == b.kind && a.summary == b.summary &&
         a.details == b.details && a.source_ref == b.source_ref && a.event_key == b.event_key;
}

absl::Status CopyEntry(Store& target, const Entry& entry, ImportCounts& counts) {
  JOT_ASSIGN_OR_RETURN(const bool inserted, target.InsertEntry(entry));
  if (inserted) {
    ++counts.entries_copied;
    return absl::OkStatus();
  }
  Entry stored;
  JOT_ASSIGN_OR_RETURN(bool found, target.FindEntry(entry.id, &stored));
  if (!found && !entry.event_key.empty()) {
    JOT_ASSIGN_OR_RETURN(found, target.FindEntryByEventKey(entry.project, entry.event_key, &stored));
    if (found && !SameEntry(stored, entry)) found = false;
  }
  if (found) {
    ++counts.entries_present;
  } else {
    counts.refused_ids.push_back(entry.id);
  }
  return absl::OkStatus();
}

}  // namespace

absl::StatusOr<ImportCounts> Import(Store& source, Store& target,
                                    const std::function<void(const ImportCounts&)>& progress) {
  ImportCounts counts;

  EntryQueryPlan entries;
  entries.paging = Paging::kKeyset;
  entries.limit = kPageSize;
  std::vector<Entry> page;
  while (true) {
    JOT_RETURN_IF_ERROR(source.ReadEntries(entries, &page));
    if (page.empty()) break;
    JOT_RETURN_IF_ERROR(target.InTransaction([&]() -> absl::Status {
      for (const Entry& entry : page) JOT_RETURN_IF_ERROR(CopyEntry(target, entry, counts));
      return absl::OkStatus();
    }));
    if (progress) progress(counts);
    if (static_cast<int64_t>(page.size()) < kPageSize) break;
    entries.after = EntryCursor{page.back().occurred_at, page.back().id};
  }

  TodoQueryPlan todos;
  todos.status = TodoStatus::kAll;
  todos.limit = kPageSize;
  std::vector<Todo> todo_page;
  while (true) {
    JOT_RETURN_IF_ERROR(source.ReadTodos(todos, &todo_page));
    if (todo_page.empty()) break;
    JOT_RETURN_IF_ERROR(target.InTransaction([&]() -> absl::Status {
      for (const Todo& todo : todo_page) {
        JOT_ASSIGN_OR_RETURN(const bool inserted, target.InsertTodo(todo, OnConflict::kSkip));
        ++(inserted ? counts.todos_copied : counts.todos_present);
      }
      return absl::OkStatus();
    }));
    if (progress) progress(counts);
    if (static_cast<int64_t>(todo_page.size()) < kPageSize) break;
    todos.offset += kPageSize;
  }
  return counts;
}

}  // namespace jot::journal
