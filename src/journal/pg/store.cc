#include "journal/pg/store.h"

#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/status.h"
#include "base/utf8.h"
#include "journal/pg/journal_connect.h"
#include "journal/pg/statements.h"
#include "journal/snapshot_file.h"
#include "journal/sqlite/snapshot_writer.h"
#include "journal/tags.h"

namespace jot::journal {
namespace {

// The SQLSTATE of a write refused by a read-only server or transaction.
constexpr char kReadOnlyState[] = "25006";

// What a session found of the journal: whether it has its search index,
// and the tables a read-only server lacks (empty when the journal is all
// there).
struct Session {
  bool search_index = false;
  bool settings = false;  // whether the settings table is there
  bool tokens = false;    // whether the tokens table is there
  std::set<std::string, std::less<>> absent;
};

// How often a schema set-up that lost a race with another client's is tried
// again: each round creates only what is still missing, so a few suffice.
constexpr int kSchemaAttempts = 20;

constexpr char kNulMessage[] = "server journals cannot store U+0000 (a NUL character) in text";
constexpr char kUtf8Message[] = "server journals store only UTF-8 text";
constexpr char kReadOnlyMessage[] =
    "the server is read-only (a standby); add target_session_attrs=read-write to the URI to reach "
    "the primary";
// PostgreSQL text cannot hold U+0000 or bytes that are not UTF-8; a local
// file can (a project path is whatever bytes the directory's name has).
// Checked before anything is sent, so nothing is half-written.
absl::Status CheckStorable(std::initializer_list<std::string_view> values) {
  for (std::string_view value : values) {
    if (value.find('\0') != std::string_view::npos) return base::Error(kNulMessage);
    if (!base::IsValidUtf8(value)) return base::Error(kUtf8Message);
  }
  return absl::OkStatus();
}

// CheckStorable for each tag. The tags are looked at as they are, not as
// their tag-list text, where U+0000 is the six characters "\u0000": a list
// holding one would be stored, and then every tag filter's statement would
// fail on it.
absl::Status CheckStorableTags(const std::vector<std::string>& tags) {
  for (const std::string& tag : tags) JOT_RETURN_IF_ERROR(CheckStorable({tag}));
  return absl::OkStatus();
}

// Whether a value to compare against can occur in a stored text at all: no
// stored text holds U+0000 or a byte that is not UTF-8, so such a filter
// matches nothing, as it would in a local journal (sending it would only
// make the server refuse the statement).
bool CanOccur(std::string_view value) {
  return value.find('\0') == std::string_view::npos && base::IsValidUtf8(value);
}

PgParam Text(std::string_view value) { return PgParam(value); }

// A row of kPgFindToken or kPgReadTokens.
TokenRow ScanPgToken(const PgResult& result, int row) {
  const auto column = [&](int index) { return std::string(result.Text(row, index)); };
  return TokenRow{column(0), column(1), column(2), column(3), column(4), column(5), column(6)};
}

// The value of a SELECT count(*).
int64_t ParseCount(const PgResult& result) {
  int64_t count = 0;
  for (const char c : result.Text(0, 0)) count = count * 10 + (c - '0');
  return count;
}

// A stored NULL and a stored empty event key both read as "no key"; an
// absent key is written as NULL so that the unique index leaves it out.
PgParam EventKey(const std::string& event_key) {
  return event_key.empty() ? PgParam() : PgParam(event_key);
}

// A schema object another client created between our look and our CREATE:
// the catalog row, type or relation name was taken under us.
bool LostCreateRace(const absl::Status& status) {
  const std::string state = SqlState(status);
  return state == "23505" || state == "42P07" || state == "42710";
}

// The journal's relations found in the current schema by PgOpenQuery(), or
// the reason the schema cannot hold the journal: a database that is not
// UTF8, no current schema, or one of the journal's names taken by something
// else. Every table is checked, so a refused journal is left as it was found.
absl::StatusOr<std::set<std::string, std::less<>>> CheckSchema(const PgResult& look) {
  const std::string_view encoding = look.Text(0, 0);
  if (encoding != "UTF8") {
    return base::Error("database encoding must be UTF8, not " + std::string(encoding));
  }
  if (look.IsNull(0, 1)) {
    return base::Error("no schema to keep the journal in: the search path names none that exists");
  }
  std::set<std::string, std::less<>> relations;
  std::set<std::pair<std::string, std::string>, std::less<>> columns;
  std::set<std::string, std::less<>> not_tables;
  if (!look.IsNull(0, 2)) {
    const std::string found(look.Text(0, 2));
    size_t begin = 0;
    while (begin <= found.size()) {
      size_t end = found.find(',', begin);
      if (end == std::string::npos) end = found.size();
      // relation, kind and column, separated by single spaces; the names
      // asked for hold no spaces or commas.
      const std::string triple = found.substr(begin, end - begin);
      begin = end + 1;
      const size_t first = triple.find(' ');
      const size_t second = first == std::string::npos ? first : triple.find(' ', first + 1);
      if (second == std::string::npos) continue;
      const std::string relation = triple.substr(0, first);
      const std::string kind = triple.substr(first + 1, second - first - 1);
      const std::string column = triple.substr(second + 1);
      relations.insert(relation);
      if (!column.empty()) columns.emplace(relation, column);
      if (kind != "r" && kind != "p" && kind != "i" && kind != "I") not_tables.insert(relation);
    }
  }
  std::vector<const PgSchemaObject*> tables;
  for (const PgSchemaObject& object : PgSchema()) tables.push_back(&object);
  tables.push_back(&PgSettingsTable());
  tables.push_back(&PgTokensTable());
  for (const PgSchemaObject* table : tables) {
    const PgSchemaObject& object = *table;
    if (!object.table.empty() || !relations.contains(object.name)) continue;
    if (not_tables.contains(object.name)) {
      return base::Error("\"" + std::string(object.name) + "\" exists and is not a table");
    }
    for (std::string_view column : object.columns) {
      if (!columns.contains(std::make_pair(std::string(object.name), std::string(column)))) {
        return base::Error("table " + std::string(object.name) +
                           " exists with other columns: it has no column \"" + std::string(column) +
                           "\"");
      }
    }
  }
  return relations;
}

// Runs the statements that make the search index, in a transaction the
// caller holds: the extension, when the database lacks it, goes into the
// current schema (CREATE EXTENSION's own default); the index names the
// operator class in whatever schema the extension lives in, which may be off
// the search path. `exec` runs one statement.
absl::Status CreateSearchIndex(
    const std::function<absl::StatusOr<PgResult>(std::string_view sql)>& exec) {
  JOT_RETURN_IF_ERROR(exec(kPgCreateTrigramExtension).status());
  JOT_ASSIGN_OR_RETURN(PgResult schema, exec(kPgTrigramSchema));
  // Dropped by someone else between the two statements.
  if (schema.Rows() != 1) return base::Error("extension \"pg_trgm\" is not installed");
  return exec(PgCreateSearchIndex(schema.Text(0, 0))).status();
}

// Sends `begin` ("BEGIN ...") with the transaction's lock wait, in one
// round trip. Should the second fail, the transaction that the first began
// is rolled back: no guard exists yet to do it.
absl::Status BeginWithLockWait(PgConnection& connection, std::string_view begin) {
  absl::Status status = connection.Exec(PgLockWait(), {}, begin).status();
  if (!status.ok() && !IsConnectionFailure(status)) (void)connection.Exec("ROLLBACK");
  return status;
}

// A TransactionGuard's way of sending its statements, the BEGIN with the
// transaction's lock wait.
TransactionGuard::Run InSession(PgConnection& connection) {
  return [&connection](std::string_view sql) {
    return sql.starts_with("BEGIN") ? BeginWithLockWait(connection, sql)
                                    : connection.Exec(sql).status();
  };
}

// Tries to make the search index of a journal whose entries table this
// session has just created, so that it costs nothing to build. Whether it
// exists afterwards; any failure but a lost race (no extension on the
// server, no right to create it) leaves the journal without one, which
// only makes its searches scan.
bool TrySearchIndexOfNewJournal(PgConnection& connection) {
  for (int attempt = 1; attempt <= kSchemaAttempts; ++attempt) {
    if (attempt > 1) {
      absl::StatusOr<PgResult> present = connection.Exec(kPgSearchIndexPresent);
      if (!present.ok()) return false;
      if (present->Text(0, 0) == "t") return true;
    }
    absl::Status created;
    {
      absl::StatusOr<TransactionGuard> transaction =
          TransactionGuard::Begin(InSession(connection), "BEGIN");
      if (!transaction.ok()) return false;
      created = CreateSearchIndex([&](std::string_view sql) { return connection.Exec(sql); });
      if (created.ok()) created = transaction->Commit();
      if (created.ok()) return true;
    }
    if (!LostCreateRace(created)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * attempt));
  }
  return false;
}

// Looks at what the current schema holds in the catalog and creates what is
// missing. Returns once every table and index exists, with whether this
// call made the search index (only for a journal whose entries table it
// created: on an existing journal the build is `BuildSearchIndex`'s to do).
// On a read-only server nothing can be made: it returns the tables that are
// not there, whose reads then find nothing, as in a journal that is empty.
absl::StatusOr<Session> PrepareSchema(PgConnection& connection) {
  bool created_entries = false;
  for (int attempt = 1;; ++attempt) {
    JOT_ASSIGN_OR_RETURN(PgResult look, connection.Exec(PgOpenQuery()));
    JOT_ASSIGN_OR_RETURN(const auto relations, CheckSchema(look));
    bool lost_race = false;
    for (const PgSchemaObject& object : PgSchema()) {
      if (relations.contains(object.name)) continue;
      absl::Status created = connection.Exec(object.create, {}, PgLockWait()).status();
      if (created.ok()) {
        if (object.name == "entries") created_entries = true;
        continue;
      }
      if (SqlState(created) == kReadOnlyState) {
        Session session;
        session.settings = relations.contains(PgSettingsTable().name);
        session.tokens = relations.contains(PgTokensTable().name);
        for (const PgSchemaObject& table : PgSchema()) {
          if (table.table.empty() && !relations.contains(table.name)) {
            session.absent.emplace(table.name);
          }
        }
        return session;
      }
      if (LostCreateRace(created) && attempt < kSchemaAttempts) {
        lost_race = true;
        break;
      }
      return created;
    }
    if (!lost_race) {
      return Session{created_entries && TrySearchIndexOfNewJournal(connection),
                     relations.contains(PgSettingsTable().name),
                     relations.contains(PgTokensTable().name),
                     {}};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * attempt));
  }
}

// Readies a new session for the journal: the lock wait, the encoding and
// the schema. Every command pays for this, so the common case, a journal
// that is all there, costs one cheap round trip: the encoding comes with
// the session's start, and the presence query asks only the relation-name
// cache. The full catalog look (a join whose planning in a new session
// cost ~1.5 ms of server time, measured with pg_stat_statements, against
// ~0.2 ms for the presence query) runs only when something is missing, to
// create it or to say why it cannot be. Returns whether the journal has
// its search index, and which tables a read-only server lacks.
absl::StatusOr<Session> PrepareSession(PgConnection& connection) {
  const std::optional<std::string> encoding = connection.ParameterStatus("server_encoding");
  if (encoding.has_value() && *encoding != "UTF8") {
    return base::Error("database encoding must be UTF8, not " + *encoding);
  }
  JOT_ASSIGN_OR_RETURN(PgResult presence, connection.Exec(PgPresenceQuery()));
  const bool search_index = presence.Text(0, 1) == "t";
  if (encoding.has_value() && presence.Text(0, 0) == "t") {
    return Session{search_index, presence.Text(0, 2) == "t", presence.Text(0, 3) == "t", {}};
  }
  JOT_ASSIGN_OR_RETURN(Session session, PrepareSchema(connection));
  session.search_index = session.search_index || search_index;
  return session;
}

// A statement failed because a table or column it names is not there, or
// is not a table: tables altered or replaced after the presence query said
// every name exists. Worth a look at the catalog to say what is wrong.
bool SchemaMismatch(const absl::Status& status) {
  const std::string state = SqlState(status);
  return state == "42P01" || state == "42703" || state == "42809";
}

}  // namespace

PgStore::PgStore(PgConnection connection, std::string name, bool search_index)
    : connection_(std::move(connection)), name_(std::move(name)), search_index_(search_index) {}

PgStore::~PgStore() { (void)Close(); }

absl::StatusOr<std::unique_ptr<PgStore>> PgStore::Open(std::string_view uri) {
  JOT_ASSIGN_OR_RETURN(JournalConnection journal, ConnectJournal(uri));
  absl::StatusOr<Session> session = PrepareSession(journal.connection);
  if (!session.ok()) return base::Wrap("open " + journal.name, session.status());
  auto store = std::unique_ptr<PgStore>(
      new PgStore(std::move(journal.connection), std::move(journal.name), session->search_index));
  store->absent_ = std::move(session->absent);
  store->settings_.Saw(session->settings);
  store->tokens_ = session->tokens;
  return store;
}

absl::Status PgStore::Close() {
  connection_.Close();
  return absl::OkStatus();
}

absl::StatusOr<PgResult> PgStore::Exec(std::string_view sql, const std::vector<PgParam>& params,
                                       Write write) {
  // Alone, a statement is a transaction of its own, and its lock wait goes
  // with it; a transaction's was set at its BEGIN.
  absl::StatusOr<PgResult> result =
      connection_.Exec(sql, params, in_transaction_ ? std::string_view() : PgLockWait());
  // A commit that only this server holds, its synchronous standby not having
  // confirmed it within the answer timeout, is no stored write: a failover
  // now would lose it. The connection itself is sound, so this is no lost
  // connection that a long-lived front end would answer by retrying at once.
  if (result.ok() && write != Write::kNone && !in_transaction_ &&
      connection_.cancelled_after_commit()) {
    return base::Error(absl::StrCat(
        "server ", name_, ": no answer within ", connection_.answer_timeout().count(),
        " s while the server waited for its synchronous standby: ",
        write == Write::kAdd ? "it may have been stored; retry with the same event_key"
                             : "it may have been stored; check with todo list before retrying"));
  }
  if (result.ok()) return result;
  return Failure(result.status(), write);
}

absl::Status PgStore::Failure(const absl::Status& failure, Write write) {
  if (SqlState(failure) == "55P03") {
    return base::Error(absl::StrCat("database is locked: no lock on the server within ",
                                    kLockWaitMs / 1000, " s"));
  }
  if (IsConnectionFailure(failure)) {
    // Outside a transaction the write commits on its own: once sent, only
    // the server knows whether it did.
    if (connection_.sent() && !in_transaction_ && write != Write::kNone) {
      const char* what =
          "server connection lost after the todo change was sent: it may have been stored; check "
          "with todo list before retrying";
      if (write == Write::kAdd) {
        what =
            "server connection lost after the add was sent: it may have been stored; retry with "
            "the same event_key";
      } else if (write == Write::kRecap) {
        what =
            "server connection lost after the recap was sent: it may have been stored; check "
            "with recap show before retrying";
      }
      return absl::UnavailableError(absl::StrCat("server ", name_, ": ", what));
    }
    return base::Wrap("server " + name_, failure);
  }
  if (IsNoAnswer(failure)) return base::Wrap("server " + name_, failure);
  if (SqlState(failure) == kReadOnlyState) return ReadOnly();
  // Inside a transaction the failure has aborted it, and the look waits for
  // the rollback.
  if (!in_transaction_) return ExplainFailure(failure);
  return failure;
}

absl::Status PgStore::ReadOnly() const {
  return base::Wrap("server " + name_, base::Error(kReadOnlyMessage));
}

absl::Status PgStore::ExplainFailure(const absl::Status& failure) {
  if (!SchemaMismatch(failure)) return failure;
  absl::StatusOr<PgResult> look = connection_.Exec(PgOpenQuery());
  if (!look.ok()) return failure;
  absl::Status refused = CheckSchema(*look).status();
  return refused.ok() ? failure : base::Wrap("open " + name_, refused);
}

absl::Status PgStore::Backup(std::string_view destination) {
  return WriteSnapshotFile(destination, [&](const std::string& temp) -> absl::Status {
    JOT_ASSIGN_OR_RETURN(SqliteSnapshotWriter snapshot, SqliteSnapshotWriter::Create(temp));
    absl::Status status;
    {
      // One consistent view of every table, whatever writers do meanwhile;
      // it only reads, so it is rolled back when the snapshot is written.
      JOT_ASSIGN_OR_RETURN(TransactionGuard read,
                           Begin("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"));
      status = [&]() -> absl::Status {
        std::string last;
        for (bool more = !Absent("entries"); more;) {
          JOT_ASSIGN_OR_RETURN(PgResult page, Exec(PgSnapshotEntries(), {Text(last)}));
          Entry entry;
          for (int row = 0; row < page.Rows(); ++row) {
            JOT_RETURN_IF_ERROR(ScanPgEntry(page, row, &entry));
            JOT_RETURN_IF_ERROR(snapshot.InsertEntry(entry));
            last = entry.id;
          }
          more = page.Rows() >= kPgSnapshotPageRows;
        }
        last.clear();
        for (bool more = !Absent("todos"); more;) {
          JOT_ASSIGN_OR_RETURN(PgResult page, Exec(PgSnapshotTodos(), {Text(last)}));
          for (int row = 0; row < page.Rows(); ++row) {
            JOT_ASSIGN_OR_RETURN(const Todo todo, ScanPgTodo(page, row));
            JOT_RETURN_IF_ERROR(snapshot.InsertTodo(todo));
            last = todo.id;
          }
          more = page.Rows() >= kPgSnapshotPageRows;
        }
        // Another client may have made the table since this one opened.
        if (!settings_.present()) JOT_RETURN_IF_ERROR(LookForSettings());
        if (settings_.present()) {
          JOT_ASSIGN_OR_RETURN(PgResult settings, Exec(kPgSnapshotSettings, {}));
          for (int row = 0; row < settings.Rows(); ++row) {
            JOT_RETURN_IF_ERROR(
                snapshot.InsertSetting(settings.Text(row, 0), settings.Text(row, 1)));
          }
        }
        if (!tokens_) JOT_RETURN_IF_ERROR(LookForTokens());
        if (tokens_) {
          JOT_ASSIGN_OR_RETURN(PgResult tokens, Exec(kPgReadTokens, {}));
          for (int row = 0; row < tokens.Rows(); ++row) {
            JOT_RETURN_IF_ERROR(snapshot.InsertToken(ScanPgToken(tokens, row)));
          }
        }
        last.clear();
        for (bool more = !Absent("recaps"); more;) {
          JOT_ASSIGN_OR_RETURN(PgResult page, Exec(PgSnapshotRecaps(), {Text(last)}));
          for (int row = 0; row < page.Rows(); ++row) {
            SqliteSnapshotWriter::RecapRow recap;
            for (size_t column = 0; column < recap.size(); ++column) {
              recap[column] = page.Text(row, static_cast<int>(column));
            }
            JOT_RETURN_IF_ERROR(snapshot.InsertRecap(recap));
            last = std::string(page.Text(row, 0));
          }
          more = page.Rows() >= kPgSnapshotPageRows;
        }
        return snapshot.Commit();
      }();
    }
    in_transaction_ = false;
    if (!status.ok()) status = ExplainFailure(status);
    if (absl::Status closed = snapshot.Close(); status.ok()) status = closed;
    return status;
  });
}

absl::StatusOr<bool> PgStore::InsertEntry(const Entry& entry) {
  JOT_RETURN_IF_ERROR(CheckStorableTags(entry.tags));
  const std::string tags = TagListText(entry.tags);
  JOT_RETURN_IF_ERROR(
      CheckStorable({entry.id, entry.occurred_at, entry.timezone, entry.project, entry.kind,
                     entry.summary, entry.details, entry.source_ref, entry.event_key, tags}));
  if (Absent("entries")) return ReadOnly();
  JOT_ASSIGN_OR_RETURN(
      PgResult result,
      Exec(kPgInsertEntry,
           {Text(entry.id), Text(entry.occurred_at), Text(entry.timezone), Text(entry.project),
            Text(entry.kind), Text(entry.summary), Text(entry.details), Text(entry.source_ref),
            EventKey(entry.event_key), Text(tags)},
           Write::kAdd));
  return result.AffectedRows() == 1;
}

absl::StatusOr<bool> PgStore::FindEntry(std::string_view id, Entry* entry) {
  if (!CanOccur(id) || Absent("entries")) return false;
  JOT_ASSIGN_OR_RETURN(PgResult result, Exec(PgSelectEntryById(), {Text(id)}));
  if (result.Rows() == 0) return false;
  JOT_RETURN_IF_ERROR(ScanPgEntry(result, 0, entry));
  return true;
}

absl::StatusOr<bool> PgStore::FindEntryByEventKey(std::string_view project,
                                                  std::string_view event_key, Entry* entry) {
  if (!CanOccur(project) || !CanOccur(event_key) || Absent("entries")) return false;
  JOT_ASSIGN_OR_RETURN(PgResult result,
                       Exec(PgSelectEntryByEventKey(), {Text(project), Text(event_key)}));
  if (result.Rows() == 0) return false;
  JOT_RETURN_IF_ERROR(ScanPgEntry(result, 0, entry));
  return true;
}

absl::Status PgStore::ReadEntries(const EntryQueryPlan& plan, std::vector<Entry>* page) {
  size_t count = 0;
  const PgQuery query = PgEntryQuery(plan, search_index_ && search_index_allowed());
  bool can_match = plan.can_match && !Absent("entries");
  for (const std::string& param : query.params) {
    if (!CanOccur(param)) can_match = false;
  }
  if (can_match) {
    std::vector<PgParam> params(query.params.begin(), query.params.end());
    JOT_ASSIGN_OR_RETURN(PgResult result, Exec(query.sql, params));
    for (int row = 0; row < result.Rows(); ++row) {
      if (count == page->size()) page->emplace_back();
      JOT_RETURN_IF_ERROR(ScanPgEntry(result, row, &(*page)[count]));
      ++count;
    }
  }
  page->resize(count);
  return absl::OkStatus();
}

absl::StatusOr<bool> PgStore::InsertTodo(const Todo& todo, OnConflict on_conflict) {
  JOT_RETURN_IF_ERROR(CheckStorableTags(todo.tags));
  const std::string tags = TagListText(todo.tags);
  JOT_RETURN_IF_ERROR(CheckStorable({todo.id, todo.title, todo.details, todo.project, tags,
                                     todo.created_at, todo.completed_at.value_or("")}));
  if (Absent("todos")) return ReadOnly();
  const PgParam completed_at = todo.completed_at ? PgParam(*todo.completed_at) : PgParam();
  JOT_ASSIGN_OR_RETURN(
      PgResult result,
      Exec(on_conflict == OnConflict::kSkip ? kPgInsertTodoIfAbsent : kPgInsertTodo,
           {Text(todo.id), Text(todo.title), Text(todo.details), Text(todo.project), Text(tags),
            Text(todo.created_at), completed_at},
           Write::kTodoChange));
  return result.AffectedRows() == 1;
}

absl::StatusOr<bool> PgStore::FindTodo(std::string_view id, Todo* todo) {
  if (!CanOccur(id) || Absent("todos")) return false;
  JOT_ASSIGN_OR_RETURN(PgResult result, Exec(PgSelectTodoById(), {Text(id)}));
  if (result.Rows() == 0) return false;
  JOT_ASSIGN_OR_RETURN(*todo, ScanPgTodo(result, 0));
  return true;
}

absl::StatusOr<bool> PgStore::UpdateTodo(std::string_view id, const TodoChanges& changes) {
  std::vector<PgParam> params;
  for (const auto& [member, column] : kTodoChangeColumns) {
    const std::optional<std::string>& value = changes.*member;
    if (!value.has_value()) continue;
    JOT_RETURN_IF_ERROR(CheckStorable({*value}));
    params.emplace_back(*value);
  }
  if (changes.tags.has_value()) {
    JOT_ASSIGN_OR_RETURN(const std::vector<std::string> tags, ParseTagListText(*changes.tags));
    JOT_RETURN_IF_ERROR(CheckStorableTags(tags));
  }
  if (!CanOccur(id)) return false;
  if (Absent("todos")) return ReadOnly();
  params.emplace_back(id);
  JOT_ASSIGN_OR_RETURN(PgResult result, Exec(PgTodoUpdate(changes), params, Write::kTodoChange));
  return result.AffectedRows() != 0;
}

absl::StatusOr<bool> PgStore::SetTodoCompletion(std::string_view id,
                                                const std::optional<std::string>& completed_at) {
  if (!CanOccur(id)) return false;
  if (Absent("todos")) return ReadOnly();
  JOT_ASSIGN_OR_RETURN(
      PgResult result,
      completed_at ? Exec(kPgCompleteTodo, {Text(*completed_at), Text(id)}, Write::kTodoChange)
                   : Exec(kPgReopenTodo, {Text(id)}, Write::kTodoChange));
  return result.AffectedRows() != 0;
}

absl::Status PgStore::ReadTodos(const TodoQueryPlan& plan, std::vector<Todo>* todos) {
  todos->clear();
  if (Absent("todos")) return absl::OkStatus();
  const PgQuery query = PgTodoQuery(plan);
  for (const std::string& param : query.params) {
    if (!CanOccur(param)) return absl::OkStatus();
  }
  std::vector<PgParam> params(query.params.begin(), query.params.end());
  JOT_ASSIGN_OR_RETURN(PgResult result, Exec(query.sql, params));
  for (int row = 0; row < result.Rows(); ++row) {
    JOT_ASSIGN_OR_RETURN(Todo todo, ScanPgTodo(result, row));
    todos->push_back(std::move(todo));
  }
  return absl::OkStatus();
}

absl::StatusOr<bool> PgStore::FindRecap(std::string_view date, std::string_view timezone,
                                        std::string_view language, Recap* recap) {
  if (!CanOccur(date) || !CanOccur(timezone) || !CanOccur(language) || Absent("recaps")) {
    return false;
  }
  JOT_ASSIGN_OR_RETURN(PgResult result,
                       Exec(PgSelectRecap(), {Text(date), Text(timezone), Text(language)}));
  if (result.Rows() == 0) return false;
  JOT_ASSIGN_OR_RETURN(*recap, ScanPgRecap(result, 0));
  return true;
}

absl::StatusOr<bool> PgStore::FindLatestRecap(std::string_view date, std::string_view timezone,
                                              Recap* recap) {
  if (!CanOccur(date) || !CanOccur(timezone) || Absent("recaps")) return false;
  JOT_ASSIGN_OR_RETURN(PgResult result, Exec(PgSelectLatestRecap(), {Text(date), Text(timezone)}));
  if (result.Rows() == 0) return false;
  JOT_ASSIGN_OR_RETURN(*recap, ScanPgRecap(result, 0));
  return true;
}

absl::Status PgStore::ReadRecaps(const RecapQueryPlan& plan, std::vector<Recap>* recaps) {
  recaps->clear();
  if (Absent("recaps")) return absl::OkStatus();
  const PgQuery query = PgRecapQuery(plan);
  for (const std::string& param : query.params) {
    if (!CanOccur(param)) return absl::OkStatus();
  }
  std::vector<PgParam> params(query.params.begin(), query.params.end());
  JOT_ASSIGN_OR_RETURN(PgResult result, Exec(query.sql, params));
  for (int row = 0; row < result.Rows(); ++row) {
    JOT_ASSIGN_OR_RETURN(Recap recap, ScanPgRecap(result, row));
    recaps->push_back(std::move(recap));
  }
  return absl::OkStatus();
}

absl::StatusOr<bool> PgStore::InsertRecap(const Recap& recap, OnConflict on_conflict) {
  JOT_RETURN_IF_ERROR(CheckStorableTags(recap.sources));
  const std::string sources = TagListText(recap.sources);
  JOT_RETURN_IF_ERROR(
      CheckStorable({recap.id, recap.date, recap.timezone, recap.language, recap.model,
                     recap.markdown, sources, recap.created_at, recap.updated_at}));
  if (Absent("recaps")) return ReadOnly();
  JOT_ASSIGN_OR_RETURN(
      PgResult result,
      Exec(on_conflict == OnConflict::kSkip ? kPgInsertRecapIfAbsent : kPgInsertRecap,
           {Text(recap.id), Text(recap.date), Text(recap.timezone), Text(recap.language),
            Text(recap.model), Text(recap.markdown), Text(sources), Text(recap.created_at),
            Text(recap.updated_at)},
           Write::kRecap));
  return result.AffectedRows() == 1;
}

absl::StatusOr<bool> PgStore::UpdateRecap(const Recap& recap) {
  JOT_RETURN_IF_ERROR(CheckStorableTags(recap.sources));
  const std::string sources = TagListText(recap.sources);
  JOT_RETURN_IF_ERROR(CheckStorable({recap.model, recap.markdown, sources, recap.updated_at}));
  if (!CanOccur(recap.id)) return false;
  if (Absent("recaps")) return ReadOnly();
  JOT_ASSIGN_OR_RETURN(PgResult result,
                       Exec(kPgUpdateRecap,
                            {Text(recap.model), Text(recap.markdown), Text(sources),
                             Text(recap.updated_at), Text(recap.id)},
                            Write::kRecap));
  return result.AffectedRows() != 0;
}

absl::Status PgStore::InWriteTransaction(const std::function<absl::Status()>& work) {
  // A conflict needs two writers of one key at the same moment; a handful
  // of rounds with a short pause settles any realistic number of them.
  constexpr int kSerializationAttempts = 8;
  for (int attempt = 1;; ++attempt) {
    absl::Status status;
    {
      absl::StatusOr<TransactionGuard> transaction = Begin(kPgBeginSerializable);
      if (!transaction.ok()) return transaction.status();
      status = work();
      if (status.ok()) status = transaction->Commit();
    }
    in_transaction_ = false;
    const std::string state = SqlState(status);
    if (status.ok() || attempt == kSerializationAttempts ||
        (state != "40001" && state != "40P01")) {
      return status.ok() ? status : ExplainFailure(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * attempt));
  }
}

absl::Status PgStore::FindEntryTimes(const std::vector<std::string>& ids,
                                     std::vector<std::pair<std::string, std::string>>* found) {
  found->clear();
  if (Absent("entries")) return absl::OkStatus();
  // An ID no stored text can hold is no entry's; it is not sent.
  std::vector<std::string> sendable;
  sendable.reserve(ids.size());
  for (const std::string& id : ids) {
    if (CanOccur(id)) sendable.push_back(id);
  }
  if (sendable.empty()) return absl::OkStatus();
  JOT_ASSIGN_OR_RETURN(PgResult result, Exec(kPgEntryTimes, {Text(TagListText(sendable))}));
  for (int row = 0; row < result.Rows(); ++row) {
    found->emplace_back(std::string(result.Text(row, 0)), std::string(result.Text(row, 1)));
  }
  return absl::OkStatus();
}

absl::StatusOr<TransactionGuard> PgStore::Begin(std::string_view begin) {
  // The BEGIN goes with the transaction's lock wait, in one round trip.
  JOT_ASSIGN_OR_RETURN(TransactionGuard transaction,
                       TransactionGuard::Begin(
                           [this](std::string_view sql) {
                             if (!sql.starts_with("BEGIN")) return Exec(sql, {}).status();
                             const absl::Status begun = BeginWithLockWait(connection_, sql);
                             return begun.ok() ? begun : Failure(begun, Write::kNone);
                           },
                           begin));
  in_transaction_ = true;
  return transaction;
}

absl::Status PgStore::LookForSettings() {
  JOT_ASSIGN_OR_RETURN(PgResult present, Exec(kPgSettingsPresent, {}));
  settings_.Saw(present.Text(0, 0) == "t");
  return absl::OkStatus();
}

absl::StatusOr<std::optional<std::string>> PgStore::ReadSetting(std::string_view name) {
  if (!CanOccur(name)) return std::nullopt;
  if (settings_.Due()) JOT_RETURN_IF_ERROR(LookForSettings());
  if (!settings_.present()) return std::nullopt;
  JOT_ASSIGN_OR_RETURN(PgResult result, Exec(kPgReadSetting, {Text(name)}));
  if (result.Rows() == 0) return std::nullopt;
  return std::string(result.Text(0, 0));
}

absl::Status PgStore::WriteSetting(std::string_view name, std::string_view value) {
  JOT_RETURN_IF_ERROR(CheckStorable({name, value}));
  // The table may have been made by another client since the open looked,
  // or be made by one right now: a lost race on its creation is tried again.
  absl::Status status;
  for (int attempt = 1; attempt <= kSchemaAttempts; ++attempt) {
    status = InTransaction([&]() -> absl::Status {
      JOT_RETURN_IF_ERROR(Exec(PgSettingsTable().create, {}).status());
      return Exec(kPgWriteSetting, {Text(name), Text(value)}).status();
    });
    if (!LostCreateRace(status)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * attempt));
  }
  if (status.ok()) settings_.Saw(true);
  return status;
}

absl::Status PgStore::LookForTokens() {
  JOT_ASSIGN_OR_RETURN(PgResult present, Exec(kPgTokensPresent, {}));
  tokens_ = present.Text(0, 0) == "t";
  return absl::OkStatus();
}

absl::StatusOr<bool> PgStore::InsertToken(const TokenRow& token) {
  JOT_RETURN_IF_ERROR(CheckStorable({token.name, token.lookup, token.digest, token.scope,
                                     token.project, token.created_at, token.last_used_at}));
  // As WriteSetting: the table may be made by another client right now.
  bool inserted = false;
  absl::Status status;
  for (int attempt = 1; attempt <= kSchemaAttempts; ++attempt) {
    status = InTransaction([&]() -> absl::Status {
      JOT_RETURN_IF_ERROR(Exec(PgTokensTable().create, {}).status());
      JOT_ASSIGN_OR_RETURN(
          PgResult result,
          Exec(kPgInsertToken,
               {Text(token.name), Text(token.lookup), Text(token.digest), Text(token.scope),
                Text(token.project), Text(token.created_at), Text(token.last_used_at)}));
      inserted = result.AffectedRows() == 1;
      return absl::OkStatus();
    });
    if (!LostCreateRace(status)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * attempt));
  }
  JOT_RETURN_IF_ERROR(status);
  tokens_ = true;
  return inserted;
}

absl::StatusOr<std::optional<TokenRow>> PgStore::FindToken(std::string_view lookup) {
  if (!CanOccur(lookup)) return std::nullopt;
  // Until the table is seen every read looks, so that a server finds the
  // first token another client adds at once.
  if (!tokens_) JOT_RETURN_IF_ERROR(LookForTokens());
  if (!tokens_) return std::nullopt;
  JOT_ASSIGN_OR_RETURN(PgResult result, Exec(kPgFindToken, {Text(lookup)}));
  if (result.Rows() == 0) return std::nullopt;
  return ScanPgToken(result, 0);
}

absl::Status PgStore::ReadTokens(std::vector<TokenRow>* tokens) {
  tokens->clear();
  if (!tokens_) JOT_RETURN_IF_ERROR(LookForTokens());
  if (!tokens_) return absl::OkStatus();
  JOT_ASSIGN_OR_RETURN(PgResult result, Exec(kPgReadTokens, {}));
  for (int row = 0; row < result.Rows(); ++row) tokens->push_back(ScanPgToken(result, row));
  return absl::OkStatus();
}

absl::StatusOr<bool> PgStore::DeleteToken(std::string_view name) {
  if (!CanOccur(name)) return false;
  if (!tokens_) JOT_RETURN_IF_ERROR(LookForTokens());
  if (!tokens_) return false;
  JOT_ASSIGN_OR_RETURN(PgResult result, Exec(kPgDeleteToken, {Text(name)}));
  return result.AffectedRows() == 1;
}

absl::Status PgStore::MarkTokenUsed(std::string_view name, std::string_view used_at) {
  if (!CanOccur(name)) return absl::OkStatus();
  return Exec(kPgMarkTokenUsed, {Text(used_at), Text(name)}).status();
}

absl::Status PgStore::InTransaction(const std::function<absl::Status()>& work) {
  absl::Status status;
  {
    JOT_ASSIGN_OR_RETURN(TransactionGuard transaction, Begin("BEGIN"));
    status = work();
    if (status.ok()) status = transaction.Commit();
  }
  in_transaction_ = false;
  return status.ok() ? status : ExplainFailure(status);
}

absl::StatusOr<SearchIndexBuild> PgStore::BuildSearchIndex(
    const std::function<void(int64_t done, int64_t total)>& progress) {
  return MakeSearchIndex(/*rebuild=*/false, progress);
}

absl::StatusOr<SearchIndexBuild> PgStore::RebuildSearchIndex(
    const std::function<void(int64_t done, int64_t total)>& progress) {
  return MakeSearchIndex(/*rebuild=*/true, progress);
}

absl::StatusOr<SearchIndexBuild> PgStore::MakeSearchIndex(
    bool rebuild, const std::function<void(int64_t done, int64_t total)>& progress) {
  absl::StatusOr<SearchIndexBuild> build = MakeSearchIndexOnce(rebuild, progress);
  for (int attempt = 2; !build.ok() && LostCreateRace(build.status()) && attempt <= kSchemaAttempts;
       ++attempt) {
    // Another client made the extension or the index at the same moment;
    // the next round finds it.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * attempt));
    build = MakeSearchIndexOnce(rebuild, progress);
  }
  if (!build.ok()) return base::Wrap("search index", build.status());
  return build;
}

absl::StatusOr<SearchIndexBuild> PgStore::MakeSearchIndexOnce(
    bool rebuild, const std::function<void(int64_t done, int64_t total)>& progress) {
  SearchIndexBuild build;
  if (Absent("entries")) return ReadOnly();
  JOT_ASSIGN_OR_RETURN(PgResult present, Exec(kPgSearchIndexPresent, {}));
  if (!rebuild && present.Text(0, 0) == "t") {
    JOT_ASSIGN_OR_RETURN(PgResult count, Exec(kPgCountEntries, {}));
    build.outcome = SearchIndexBuild::Outcome::kPresent;
    build.entries = ParseCount(count);
    search_index_ = true;
    return build;
  }
  // One transaction, so that a build that fails or whose client dies
  // leaves nothing behind: not CREATE INDEX CONCURRENTLY, which cannot run
  // in one and leaves an invalid index when interrupted. Its lock on
  // entries keeps writers waiting until the commit. The wait for that lock
  // is the session's 5 s, as for any writer: while the build waits, the
  // writers that come after it queue behind it, so a longer wait here
  // would make them run out of theirs.
  absl::Status status;
  {
    JOT_ASSIGN_OR_RETURN(TransactionGuard transaction, Begin("BEGIN"));
    status = [&]() -> absl::Status {
      JOT_ASSIGN_OR_RETURN(PgResult count, Exec(kPgCountEntries, {}));
      build.entries = ParseCount(count);
      if (progress) progress(0, build.entries);
      if (rebuild) JOT_RETURN_IF_ERROR(Exec(kPgDropSearchIndex, {}).status());
      JOT_RETURN_IF_ERROR(CreateSearchIndex([&](std::string_view sql) { return Exec(sql, {}); }));
      return transaction.Commit();
    }();
  }
  in_transaction_ = false;
  JOT_RETURN_IF_ERROR(status);
  search_index_ = true;
  if (progress) progress(build.entries, build.entries);
  return build;
}

absl::StatusOr<std::unique_ptr<Store>> OpenPgStore(std::string_view uri) {
  JOT_ASSIGN_OR_RETURN(std::unique_ptr<PgStore> store, PgStore::Open(uri));
  return std::unique_ptr<Store>(std::move(store));
}

}  // namespace jot::journal
