// The access tokens of a server journal: no table until the first token,
// whose insert makes it; seen at once by a client kept open; refused under
// the journal's rules when their relation has another shape; read but not
// changed on a read-only server; and carried by a backup.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "journal/pg/store.h"
#include "journal/sqlite/store.h"
#include "reliability/reliability.h"

namespace jot::testing {
namespace {

// The tail of the error for a refused change. The tests put "server " and the URI in front of it
// and compare the whole message, so its wording has to match exactly.
constexpr char kReadOnly[] =
    ": the server is read-only (a standby); add target_session_attrs=read-write to the URI to "
    "reach the primary";

// The digest is built from the lookup, so a found row shows which insert it came from: lookup
// "aaaaaaaaaaaaaaaa" gives "digest-of-aaaaaaaaaaaaaaaa". Project and last use start out empty,
// which Tokens prints as "ci|aaaaaaaaaaaaaaaa|read||".
journal::TokenRow SampleToken(const std::string& name, const std::string& lookup) {
  return journal::TokenRow{name, lookup, "digest-of-" + lookup, "read", "", "2027-01-01T00:00:00Z",
                           ""};
}

// Every stored token as "name|lookup|scope|project|last_used_at", by name,
// or the error message.
std::string Tokens(journal::Store& store) {
  std::vector<journal::TokenRow> tokens;
  // The error comes back as text, so an unexpected failure shows up in the caller's string
  // comparison. No tokens gives "".
  if (absl::Status status = store.ReadTokens(&tokens); !status.ok()) {
    return "error: " + std::string(base::Message(status));
  }
  std::string out;
  for (const journal::TokenRow& token : tokens) {
    if (!out.empty()) out += "\n";
    out += token.name + "|" + token.lookup + "|" + token.scope + "|" + token.project + "|" +
           token.last_used_at;
  }
  return out;
}

class ServerTokensTest : public ServerJournalTest {
 protected:
  // The search path is set in the same call as the statements, so that unqualified names such as
  // tokens resolve to this test's schema. A failed ASSERT here returns from this helper only; the
  // calling test goes on.
  void Sql(const std::string& sql) {
    const absl::Status status = cluster().Execute("SET search_path = \"" + schema() + "\"; " + sql);
    ASSERT_TRUE(status.ok()) << base::Message(status) << "\n" << sql;
  }

  // ASSERT needs a function returning void, so a failed open is recorded with EXPECT and returned
  // as null. Callers must check for null before using the store.
  std::unique_ptr<journal::PgStore> OpenOrDie(const std::string& uri) {
    absl::StatusOr<std::unique_ptr<journal::PgStore>> store = journal::PgStore::Open(uri);
    EXPECT_TRUE(store.ok()) << base::Message(store.status());
    return store.ok() ? std::move(store).value() : nullptr;
  }
};

TEST_F(ServerTokensTest, AbsentUntilTheFirstInsertThenSharedByEveryClient) {
  // Both clients must be opened before the first insert: kept stands for a client that connected
  // while there was no table.
  std::unique_ptr<journal::PgStore> kept = OpenOrDie(uri());
  std::unique_ptr<journal::PgStore> writer = OpenOrDie(uri());
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(Tokens(*kept), "");
  absl::StatusOr<std::optional<journal::TokenRow>> found = kept->FindToken("aaaaaaaaaaaaaaaa");
  ASSERT_TRUE(found.ok() && !found->has_value()) << base::Message(found.status());
  absl::StatusOr<bool> deleted = kept->DeleteToken("ci");
  ASSERT_TRUE(deleted.ok() && !*deleted);
  // Listing, finding and deleting have all run by now, and none of them may have created the
  // table.
  EXPECT_EQ(ServerRelations(cluster(), schema()), JournalRelations());

  absl::StatusOr<bool> inserted = writer->InsertToken(SampleToken("ci", "aaaaaaaaaaaaaaaa"));
  ASSERT_TRUE(inserted.ok() && *inserted) << base::Message(inserted.status());
  // A name already taken is not an error: the insert succeeds with false and the first row stays.
  // The search for the first lookup below and the final listing both depend on that.
  inserted = writer->InsertToken(SampleToken("ci", "bbbbbbbbbbbbbbbb"));
  ASSERT_TRUE(inserted.ok()) << base::Message(inserted.status());
  EXPECT_FALSE(*inserted);
  // The client kept open since before the table existed finds it at once.
  found = kept->FindToken("aaaaaaaaaaaaaaaa");
  ASSERT_TRUE(found.ok()) << base::Message(found.status());
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->digest, "digest-of-aaaaaaaaaaaaaaaa");
  ASSERT_TRUE(kept->MarkTokenUsed("ci", "2027-01-02T00:00:00Z").ok());
  // Inserted after "ci" but expected before it, which shows that the listing is sorted by name and
  // not by insertion.
  journal::TokenRow bound = SampleToken("alpha", "cccccccccccccccc");
  bound.scope = "write";
  bound.project = "github.com/acme/app";
  ASSERT_TRUE(kept->InsertToken(bound).ok());
  EXPECT_EQ(Tokens(*writer),
            "alpha|cccccccccccccccc|write|github.com/acme/app|\n"
            "ci|aaaaaaaaaaaaaaaa|read||2027-01-02T00:00:00Z");

  // Values PostgreSQL text cannot hold find nothing rather than fail.
  found = kept->FindToken(std::string("a\0", 2));
  ASSERT_TRUE(found.ok() && !found->has_value());
  deleted = writer->DeleteToken("ci");
  ASSERT_TRUE(deleted.ok() && *deleted);
  std::unique_ptr<journal::PgStore> later = OpenOrDie(uri());
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(Tokens(*later), "alpha|cccccccccccccccc|write|github.com/acme/app|");

  // Each column becomes one string of name, type, nullability and collation, so "name text NO C"
  // is a text column that refuses NULL and sorts by the C collation. Joining with NULL would turn
  // the whole string into NULL, hence the COALESCE. Ordering by position pins the column order
  // too.
  absl::StatusOr<PgRows> columns = cluster().Query(
      "SELECT column_name || ' ' || data_type || ' ' || is_nullable || ' ' || "
      "COALESCE(collation_name, '') FROM information_schema.columns WHERE table_schema = '" +
      schema() + "' AND table_name = 'tokens' ORDER BY ordinal_position");
  ASSERT_TRUE(columns.ok()) << base::Message(columns.status());
  std::vector<std::string> shown;
  for (const auto& row : *columns) shown.push_back(row[0].value_or("NULL"));
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "name text NO C", "lookup text NO C", "digest text NO C", "scope text NO C",
                       "project text NO C", "created_at text NO C", "last_used_at text NO C"}));
}

TEST_F(ServerTokensTest, ARelationOfAnotherShapeIsRefused) {
  {
    std::unique_ptr<journal::PgStore> store = OpenOrDie(uri());
    ASSERT_NE(store, nullptr);
    ASSERT_TRUE(store->InsertToken(SampleToken("ci", "aaaaaaaaaaaaaaaa")).ok());
  }
  const std::string refused = "open " + cluster().Uri() + ": ";
  const struct {
    std::string replace;  // run with the table renamed to tokens_real
    std::string message;
  } cases[] = {
      {"CREATE VIEW tokens AS SELECT * FROM tokens_real",
       refused + "\"tokens\" exists and is not a table"},
      {"CREATE TABLE tokens (name text PRIMARY KEY, note text)",
       refused + "table tokens exists with other columns: it has no column \"lookup\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.replace);
    // The real table is only renamed, so its row survives each case and can be checked at the end.
    Sql("ALTER TABLE tokens RENAME TO tokens_real; " + c.replace);
    // A view is refused by the open, other columns by the first statement
    // that reads them, in the open's words.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"token", "list"}, {"token", "add", "other", "--scope", "read"}}) {
      ExpectFailure(Jot(args), c.message);
    }
    // PostgreSQL refuses DROP TABLE on a view and DROP VIEW on a table, so the kind follows from
    // the case's statement. The replacement has to go first to free the name for the real table.
    Sql("DROP " + std::string(c.replace.starts_with("CREATE VIEW") ? "VIEW" : "TABLE") +
        " tokens; ALTER TABLE tokens_real RENAME TO tokens");
    std::unique_ptr<journal::PgStore> again = OpenOrDie(uri());
    ASSERT_NE(again, nullptr);
    // Only the original row is left: the refused "token add" stored nothing.
    EXPECT_EQ(Tokens(*again), "ci|aaaaaaaaaaaaaaaa|read||");
  }
}

TEST_F(ServerTokensTest, ReadOnlyServerReadsTokensAndRefusesChanges) {
  // The read-only setting below covers a whole database, so the test makes its own and leaves the
  // fixture's alone.
  const std::string db = UniquePgName("standby");
  ASSERT_TRUE(cluster().CreateDatabase(db).ok());
  {
    std::unique_ptr<journal::PgStore> store = OpenOrDie(cluster().Uri(db));
    ASSERT_NE(store, nullptr);
    ASSERT_TRUE(store->InsertToken(SampleToken("ci", "aaaaaaaaaaaaaaaa")).ok());
  }
  // The default applies to sessions started afterwards. The token is therefore inserted before it,
  // and the reader is opened after it.
  ASSERT_TRUE(cluster()
                  .Execute("ALTER DATABASE \"" + db + "\" SET default_transaction_read_only = on")
                  .ok());
  {
    std::unique_ptr<journal::PgStore> reader = OpenOrDie(cluster().Uri(db));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(Tokens(*reader), "ci|aaaaaaaaaaaaaaaa|read||");
    EXPECT_EQ(base::Message(reader->InsertToken(SampleToken("b", "bbbbbbbbbbbbbbbb")).status()),
              "server " + cluster().Uri(db) + kReadOnly);
    EXPECT_EQ(base::Message(reader->DeleteToken("ci").status()),
              "server " + cluster().Uri(db) + kReadOnly);
    EXPECT_EQ(Tokens(*reader), "ci|aaaaaaaaaaaaaaaa|read||");
  }
  // PostgreSQL will not drop a database that still has sessions, so the reader's block has to end
  // first.
  EXPECT_TRUE(cluster().Execute("DROP DATABASE \"" + db + "\"").ok());
}

TEST_F(ServerTokensTest, ABackupCarriesTheTokens) {
  const std::string plain_backup = tmp() + "/plain.db";
  const std::string backup = tmp() + "/backup.db";
  {
    std::unique_ptr<journal::PgStore> store = OpenOrDie(uri());
    std::unique_ptr<journal::PgStore> writer = OpenOrDie(uri());
    ASSERT_NE(store, nullptr);
    ASSERT_NE(writer, nullptr);
    // Taken while no token exists yet, as the counterpart to the second backup.
    ASSERT_TRUE(store->Backup(plain_backup).ok());
    // Added by another client after this one opened without the table.
    ASSERT_TRUE(writer->InsertToken(SampleToken("ci", "aaaaaaaaaaaaaaaa")).ok());
    ASSERT_TRUE(writer->MarkTokenUsed("ci", "2027-01-02T00:00:00Z").ok());
    // The same store object backs up again, so it must notice a table that appeared after it was
    // opened.
    ASSERT_TRUE(store->Backup(backup).ok());
  }
  absl::StatusOr<std::unique_ptr<journal::SqliteStore>> local =
      journal::SqliteStore::OpenReadOnly(backup);
  ASSERT_TRUE(local.ok()) << base::Message(local.status());
  EXPECT_EQ(Tokens(**local), "ci|aaaaaaaaaaaaaaaa|read||2027-01-02T00:00:00Z");
  absl::StatusOr<std::unique_ptr<journal::SqliteStore>> plain =
      journal::SqliteStore::OpenReadOnly(plain_backup);
  ASSERT_TRUE(plain.ok()) << base::Message(plain.status());
  // An empty token list alone would not tell a missing table from an empty one, so the schema is
  // asked directly. The count yields a row even when nothing matches, so StepOne succeeds and the
  // value is 0.
  absl::StatusOr<journal::Statement> look =
      (*plain)->db().Prepare("SELECT count(*) FROM sqlite_master WHERE name = 'tokens'");
  ASSERT_TRUE(look.ok() && look->StepOne().ok());
  EXPECT_EQ(look->ColumnInt64(0), 0);
}

}  // namespace
}  // namespace jot::testing
