// The settings of a server journal: absent, at no cost, until the first
// write makes their table; kept across sessions and clients, and seen by a
// client kept open; refused under
// the journal's rules when their relation has another shape; read but not
// written on a read-only server; and carried by a backup.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/status.h"
#include "journal/pg/store.h"
#include "journal/settings_look.h"
#include "journal/sqlite/store.h"
#include "reliability/reliability.h"

namespace jot::testing {
namespace {

// The constant tail of the message for a refused write. The read-only test puts "server " and the
// journal's URI in front and compares for equality, so a change of wording in the message has to
// be made here too.
constexpr char kReadOnly[] =
    ": the server is read-only (a standby); add target_session_attrs=read-write to the URI to "
    "reach the primary";

class ServerSettingsTest : public ServerJournalTest {
 protected:
  // The path is set in the same string as the statement, so unqualified names resolve to this
  // test's schema whatever an earlier call set. A failed assertion returns from this helper only,
  // and the calling test goes on.
  void Sql(const std::string& sql) {
    const absl::Status status = cluster().Execute("SET search_path = \"" + schema() + "\"; " + sql);
    ASSERT_TRUE(status.ok()) << base::Message(status) << "\n" << sql;
  }

  // A failed open is recorded as a test failure and gives nullptr; it does not stop the test.
  // Callers therefore assert that the pointer is not null before they use it.
  std::unique_ptr<journal::PgStore> OpenOrDie(const std::string& uri) {
    absl::StatusOr<std::unique_ptr<journal::PgStore>> store = journal::PgStore::Open(uri);
    EXPECT_TRUE(store.ok()) << base::Message(store.status());
    return store.ok() ? std::move(store).value() : nullptr;
  }

  // An entry is the relation's name, a space and its kind, where r is an ordinary table. A view or
  // an index called settings would not match.
  bool HasSettingsTable(const std::string& in_schema, const std::string& database = "postgres") {
    for (const std::string& relation : ServerRelations(cluster(), in_schema, database)) {
      if (relation == "settings r") return true;
    }
    return false;
  }
};

// The value `store` reads for `name`, "<absent>", or the error message.
std::string Setting(journal::Store& store, std::string_view name) {
  // Both failure and absence become strings, so one EXPECT_EQ covers every outcome, and the
  // "error: " prefix keeps a failed read from passing for an absent setting.
  const absl::StatusOr<std::optional<std::string>> value = store.ReadSetting(name);
  if (!value.ok()) return "error: " + std::string(base::Message(value.status()));
  return value->value_or("<absent>");
}

TEST_F(ServerSettingsTest, AbsentUntilWrittenThenKeptAcrossClients) {
  std::unique_ptr<journal::PgStore> first = OpenOrDie(uri());
  std::unique_ptr<journal::PgStore> second = OpenOrDie(uri());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // The relations are listed after the read, to show that neither opening the journal nor reading
  // a setting makes the table.
  EXPECT_EQ(Setting(*first, "projects"), "<absent>");
  EXPECT_EQ(ServerRelations(cluster(), schema()), JournalRelations());

  ASSERT_TRUE(second->WriteSetting("projects", "repository").ok());
  EXPECT_TRUE(HasSettingsTable(schema()));
  // The first client opened before the table existed; its write finds it.
  ASSERT_TRUE(first->WriteSetting("other", "1").ok());
  EXPECT_EQ(Setting(*first, "projects"), "repository");
  // This name already has a row, so the write must replace its value: the client opened below
  // reads "path", no longer "repository".
  ASSERT_TRUE(second->WriteSetting("projects", "path").ok());

  std::unique_ptr<journal::PgStore> later = OpenOrDie(uri());
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(Setting(*later, "projects"), "path");
  EXPECT_EQ(Setting(*later, "other"), "1");
  EXPECT_EQ(Setting(*later, "none"), "<absent>");
  // Each column becomes one string of name, type, nullability and collation, as in "name text NO
  // C". COALESCE is needed because || with a NULL collation would make the whole string NULL.
  absl::StatusOr<PgRows> columns = cluster().Query(
      "SELECT column_name || ' ' || data_type || ' ' || is_nullable || ' ' || "
      "COALESCE(collation_name, '') FROM information_schema.columns WHERE table_schema = '" +
      schema() + "' AND table_name = 'settings' ORDER BY ordinal_position");
  ASSERT_TRUE(columns.ok()) << base::Message(columns.status());
  ASSERT_EQ(columns->size(), 2u);
  EXPECT_EQ((*columns)[0][0], "name text NO C");
  EXPECT_EQ((*columns)[1][0], "value text NO C");
}

TEST_F(ServerSettingsTest, AClientKeptOpenSeesATableAnotherClientMade) {
  std::unique_ptr<journal::PgStore> kept = OpenOrDie(uri());
  std::unique_ptr<journal::PgStore> writer = OpenOrDie(uri());
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(writer, nullptr);
  // This client must look before the table exists, so that the later read tests a client that has
  // already found nothing.
  EXPECT_EQ(Setting(*kept, "projects"), "<absent>");
  ASSERT_TRUE(writer->WriteSetting("projects", "repository").ok());
  // The wait outlasts the look interval by 100 ms. What a read within the interval would answer is
  // left untested.
  std::this_thread::sleep_for(journal::kSettingsLookInterval + std::chrono::milliseconds(100));
  EXPECT_EQ(Setting(*kept, "projects"), "repository");
}

TEST_F(ServerSettingsTest, ARelationOfAnotherShapeIsRefused) {
  ExpectOk(Jot({"projects", "--by", "repository"}));
  const std::string refused = "open " + cluster().Uri() + ": ";
  // Each case breaks one rule: the view has the right columns but is the wrong kind of relation,
  // and the table is the right kind but has note where value belongs.
  const struct {
    std::string replace;  // run with the table renamed to settings_real
    std::string message;
  } cases[] = {
      {"CREATE VIEW settings AS SELECT * FROM settings_real",
       refused + "\"settings\" exists and is not a table"},
      {"CREATE TABLE settings (name text PRIMARY KEY, note text)",
       refused + "table settings exists with other columns: it has no column \"value\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.replace);
    Sql("ALTER TABLE settings RENAME TO settings_real; " + c.replace);
    // Reading the setting and writing it must both be refused, with the same message.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"projects"}, {"projects", "--by", "path"}}) {
      ExpectFailure(Jot(args), c.message);
    }
    // PostgreSQL rejects DROP TABLE on a view, so the statement has to name the right kind.
    // Renaming the real table back lets the next case start from the same state.
    Sql("DROP " + std::string(c.replace.starts_with("CREATE VIEW") ? "VIEW" : "TABLE") +
        " settings; ALTER TABLE settings_real RENAME TO settings");
    // Still "repository", so the refused "--by path" did not reach the stored value.
    EXPECT_EQ(Jot({"projects"}).out, "{\"projects\":\"repository\"}\n");
  }
}

TEST_F(ServerSettingsTest, ReadOnlyServerReadsSettingsAndRefusesTheWrite) {
  // Two databases, because a journal that has the settings table and one that never had it can
  // fail in different ways on a read-only server.
  const std::string with = UniquePgName("standby");
  const std::string without = UniquePgName("standby");
  for (const std::string& db : {with, without}) {
    const absl::Status status = cluster().CreateDatabase(db);
    ASSERT_TRUE(status.ok()) << base::Message(status);
  }
  // Both journals have to be made while writes are still allowed; only this one gets a setting.
  ExpectOk(Jot({"projects", "--db", cluster().Uri(with), "--by", "repository"}));
  ExpectOk(Jot({"list", "--db", cluster().Uri(without)}));
  for (const std::string& db : {with, without}) {
    // A database's default setting applies to sessions begun after it is changed, so the commands
    // below meet a read-only server without a real standby.
    const absl::Status status =
        cluster().Execute("ALTER DATABASE \"" + db + "\" SET default_transaction_read_only = on");
    ASSERT_TRUE(status.ok()) << base::Message(status);
  }
  EXPECT_EQ(Jot({"projects", "--db", cluster().Uri(with)}).out, "{\"projects\":\"repository\"}\n");
  // With no table to read, the command answers "path" and does not fail.
  EXPECT_EQ(Jot({"projects", "--db", cluster().Uri(without)}).out, "{\"projects\":\"path\"}\n");
  EXPECT_EQ(CleanFailureMessage(Jot({"projects", "--db", cluster().Uri(with), "--by", "path"})),
            "server " + cluster().Uri(with) + kReadOnly);
  EXPECT_EQ(
      CleanFailureMessage(Jot({"projects", "--db", cluster().Uri(without), "--by", "repository"})),
      "server " + cluster().Uri(without) + kReadOnly);
  // The refused write must not leave an empty table behind. This URI names no schema, so the
  // journal is looked for in public.
  EXPECT_FALSE(HasSettingsTable("public", without));
  for (const std::string& db : {with, without}) {
    const absl::Status status = cluster().Execute("DROP DATABASE \"" + db + "\"");
    EXPECT_TRUE(status.ok()) << base::Message(status);
  }
}

TEST_F(ServerSettingsTest, ABackupCarriesTheSettingsAndOnlyThem) {
  const std::string plain_backup = tmp() + "/plain.db";
  const std::string backup = tmp() + "/backup.db";
  {
    // Both clients live in this block only, so they are closed before the backups are opened and
    // read.
    std::unique_ptr<journal::PgStore> store = OpenOrDie(uri());
    std::unique_ptr<journal::PgStore> writer = OpenOrDie(uri());
    ASSERT_NE(store, nullptr);
    ASSERT_NE(writer, nullptr);
    // Taken before any setting is written, this backup is the one that must have no settings
    // table.
    ASSERT_TRUE(store->Backup(plain_backup).ok());
    // Written by another client after this one opened without the table.
    ASSERT_TRUE(writer->WriteSetting("projects", "repository").ok());
    ASSERT_TRUE(writer->WriteSetting("zeta", "last").ok());
    ASSERT_TRUE(store->Backup(backup).ok());
  }
  absl::StatusOr<std::unique_ptr<journal::SqliteStore>> local =
      journal::SqliteStore::OpenReadOnly(backup);
  ASSERT_TRUE(local.ok()) << base::Message(local.status());
  EXPECT_EQ(Setting(**local, "projects"), "repository");
  EXPECT_EQ(Setting(**local, "zeta"), "last");
  absl::StatusOr<std::unique_ptr<journal::SqliteStore>> plain =
      journal::SqliteStore::OpenReadOnly(plain_backup);
  ASSERT_TRUE(plain.ok()) << base::Message(plain.status());
  // Counting in sqlite_master tells a missing table from one without rows. The count always yields
  // exactly one row, so StepOne has a row to read even when the answer is 0.
  absl::StatusOr<journal::Statement> look =
      (*plain)->db().Prepare("SELECT count(*) FROM sqlite_master WHERE name = 'settings'");
  ASSERT_TRUE(look.ok() && look->StepOne().ok());
  EXPECT_EQ(look->ColumnInt64(0), 0);
}

}  // namespace
}  // namespace jot::testing
