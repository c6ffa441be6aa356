// The server backend's text work that needs no server: redacting URIs for
// messages, the search's case folding and the statements' shape. What the
// statements do on a real server is tested by the command tests, which run
// against both backends.
#include "journal/pg.h"

#include <gtest/gtest.h>

#include "journal/pg_statements.h"

namespace jot::journal {
namespace {

TEST(RedactUriTest, PasswordsNeverShow) {
  const struct {
    const char* uri;
    const char* want;
  } cases[] = {
      {"postgresql://host/db", "postgresql://host/db"},
      {"postgresql://user@host/db", "postgresql://user@host/db"},
      {"postgresql://user:secret@host:5432/db", "postgresql://user:***@host:5432/db"},
      {"postgres://user:secret@host", "postgres://user:***@host"},
      {"postgresql://user:se/cr@et@host/db", "postgresql://user:***@host/db"},
      {"postgresql://u:p@h1,h2/db?sslmode=require", "postgresql://u:***@h1,h2/db?sslmode=require"},
      {"postgresql:///db?host=/tmp/s&password=secret", "postgresql:///db?host=/tmp/s&password=***"},
      {"postgresql:///db?PASSWORD=secret&user=u", "postgresql:///db?PASSWORD=***&user=u"},
      {"postgresql:///db?password=a&password=b", "postgresql:///db?password=***&password=***"},
      {"postgresql://:secret@/db", "postgresql://:***@/db"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactUri(c.uri), c.want) << c.uri;
}

TEST(ScrubPasswordsTest, MessagesLoseEveryFormOfThePassword) {
  const struct {
    const char* message;
    const char* uri;
    const char* want;
  } cases[] = {
      {"invalid percent-encoded token: \"s%zzet\"", "postgresql://u:s%zzet@h/db",
       "invalid percent-encoded token: \"***\""},
      {"bad value \"p w\"", "postgresql://u:p%20w@h/db", "bad value \"***\""},
      {"bad value \"sec\" and sec", "postgresql:///db?password=sec", "bad value \"***\" and ***"},
      {"nothing secret here", "postgresql://u@h/db", "nothing secret here"},
  };
  for (const auto& c : cases) EXPECT_EQ(ScrubPasswords(c.message, c.uri), c.want) << c.uri;
}

TEST(PgStatementsTest, SearchFoldsAsciiLettersOnly) {
  EXPECT_EQ(FoldAsciiCase("AbC xyZ"), "abc xyz");
  // Letters beyond ASCII are compared exactly, as in a local journal.
  EXPECT_EQ(FoldAsciiCase("ÄÖÜ Σ İ"), "ÄÖÜ Σ İ");
}

TEST(PgStatementsTest, EveryConditionIsBoundNeverSpliced) {
  EntryQueryPlan plan;
  plan.project = "/p'; DROP TABLE entries; --";
  plan.kind = "release";
  plan.tag = "x";
  plan.search = "It's";
  plan.since = "2026-01-01T00:00:00.000000000Z";
  plan.until = "2027-01-01T00:00:00.000000000Z";
  plan.limit = 9223372036854775807;
  plan.offset = 5;
  const PgQuery q = PgEntryQuery(plan, /*search_index=*/false);
  EXPECT_EQ(q.sql.find("DROP"), std::string::npos) << q.sql;
  EXPECT_EQ(q.params,
            (std::vector<std::string>{"/p'; DROP TABLE entries; --", "release", "x", "it's",
                                      "2026-01-01T00:00:00.000000000Z",
                                      "2027-01-01T00:00:00.000000000Z", "9223372036854775807",
                                      "5"}));
  EXPECT_TRUE(q.sql.ends_with("LIMIT $7 OFFSET $8")) << q.sql;

  plan.paging = Paging::kKeyset;
  plan.after = EntryCursor{"T", "I"};
  const PgQuery keyset = PgEntryQuery(plan, /*search_index=*/false);
  EXPECT_EQ(keyset.params.size(), 9u);
  EXPECT_TRUE(keyset.sql.ends_with("LIMIT $9")) << keyset.sql;
}

// With the search index, a search of three characters or more gets a LIKE
// pattern the index can serve; the search's own condition stays, and
// without the index (or for shorter texts) the statement is the plain one.
TEST(PgStatementsTest, SearchIndexConditionOnlyNarrows) {
  // Long texts give the index their first 32 characters only, cut between
  // characters, with LIKE's characters escaped in that part.
  std::string han40;
  std::string han32;
  for (int i = 0; i < 40; ++i) han40 += "日";
  for (int i = 0; i < 32; ++i) han32 += "日";
  const std::string ascii = std::string(40, 'A') + "%";
  const std::string ascii_pattern = "%" + std::string(32, 'a') + "%";
  const std::string edge = std::string(31, 'x') + "%_\\";
  const std::string edge_pattern = "%" + std::string(31, 'x') + "\\%%";
  const std::string han_pattern = "%" + han32 + "%";
  const struct {
    const char* search;
    bool search_index;
    const char* pattern;  // nullptr: no index condition
  } cases[] = {
      {"AbC", true, "%abc%"},
      {"AbC", false, nullptr},
      {"ab", true, nullptr},
      {"日本", true, nullptr},  // six bytes, two characters
      {"日本語", true, "%日本語%"},
      {"50%_A\\b*\"", true, "%50\\%\\_a\\\\b*\"%"},
      {ascii.c_str(), true, ascii_pattern.c_str()},
      {edge.c_str(), true, edge_pattern.c_str()},
      {han40.c_str(), true, han_pattern.c_str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.search);
    EntryQueryPlan plan;
    plan.kind = "release";
    plan.search = c.search;
    const PgQuery plain = PgEntryQuery(plan, false);
    const PgQuery q = PgEntryQuery(plan, c.search_index);
    if (c.pattern == nullptr) {
      EXPECT_EQ(q.sql, plain.sql);
      EXPECT_EQ(q.params, plain.params);
      continue;
    }
    EXPECT_EQ(q.params, (std::vector<std::string>{"release", c.pattern, FoldAsciiCase(c.search),
                                                  "100", "0"}));
    EXPECT_NE(q.sql.find("(summary COLLATE \"C\" ILIKE $2 OR details COLLATE \"C\" ILIKE $2)"),
              std::string::npos)
        << q.sql;
    EXPECT_NE(q.sql.find("strpos(translate(details, "), std::string::npos) << q.sql;
  }
}

TEST(PgStatementsTest, TodoUpdateNumbersPresentColumns) {
  TodoChanges changes;
  changes.details = "d";
  changes.tags = "[]";
  EXPECT_EQ(PgTodoUpdate(changes), "UPDATE todos SET details=$1,tags=$2 WHERE id=$3");
}

}  // namespace
}  // namespace jot::journal
