// The server backend's text work that needs no server: naming journals by
// their URIs for messages, the search's case folding and the statements' shape. What the
// statements do on a real server is tested by the command tests, which run
// against both backends.
#include "journal/pg/connection.h"

#include <gtest/gtest.h>

#include "journal/pg/statements.h"

namespace jot::journal {
namespace {

// The name holds what libpq parsed, minus the password and every other
// setting's value; a URI with an "@" past its user-info hides everything,
// since libpq read pieces of a password as host, port or database.
TEST(ParsePgUriTest, NamesHoldNoPassword) {
  const struct {
    const char* uri;
    const char* name;
    bool reasons_shown;
  } cases[] = {
      {"postgresql://host/db", "postgresql://host/db", true},
      {"postgres://user@host", "postgres://user@host", true},
      {"postgresql://user:secret@host:5432/db", "postgresql://user@host:5432/db", true},
      {"postgresql://u:p@h1,h2:6/db?sslmode=require", "postgresql://u@h1,h2:6/db", true},
      {"postgresql://u:p@h1:5,h2:6/db", "postgresql://u@h1:5,h2:6/db", true},
      {"postgresql://u:p@[::1]:5/db", "postgresql://u@[::1]:5/db", true},
      {"postgresql://u2:Str0ng?Secret@/j1?host=/tmp/s&options=-csearch_path%3Dx",
       "postgresql://u2@/j1?host=/tmp/s", true},
      {"postgresql://u:p%40ss@h/db", "postgresql://u@h/db", true},
      {"postgresql://u:p#ss@h/db", "postgresql://u@h/db", true},
      {"postgresql://u:pa:ss@h/db", "postgresql://u@h/db", true},
      {"postgresql://u:x@h/db", "postgresql://u@h/db", true},
      {"postgresql://u:e@h/db", "postgresql://u@h/db", true},
      {"postgresql:///db?host=/tmp/s&password=secret", "postgresql:///db?host=/tmp/s", true},
      {"postgresql:///db?host=/tmp/s&pass%77ord=secret", "postgresql:///db?host=/tmp/s", true},
      {"postgresql:///db?host=/tmp/s&%70assword=secret", "postgresql:///db?host=/tmp/s", true},
      {"postgresql:///db?port=5433&host=/tmp/s", "postgresql:///db?host=/tmp/s&port=5433", true},
      {"postgresql://a%20b@h/d%2Fb", "postgresql://a%20b@h/d%2Fb", true},
      {"postgresql://", "postgresql://", true},
      // libpq ends the user-info at the first "@", or at a "/" before any:
      // the rest of the password becomes the host, or the host, port and
      // database.
      {"postgresql://u2:Str0ng@Sec@ret12@/j1", "postgresql://***", false},
      {"postgresql://u2:Str0ng@Secret12@/j1?host=/tmp/s", "postgresql://***", false},
      {"postgresql://u:pa/ss@h/db", "postgresql://***", false},
      {"postgres://h/team@work", "postgres://***", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    absl::StatusOr<PgUriNames> names = ParsePgUri(c.uri);
    ASSERT_TRUE(names.ok()) << names.status();
    EXPECT_EQ(names->name, c.name);
    EXPECT_EQ(names->reasons_shown, c.reasons_shown);
  }
}

TEST(ParsePgUriTest, UnparsableUrisAreRefusedQuotingNothing) {
  const struct {
    const char* uri;
    const char* message;
  } cases[] = {
      {"postgresql://u:s%zzet@h/db",
       "not a valid connection URI: a \"%\" that does not start a %XX escape"},
      {"postgresql://u:s%00t@h/db", "not a valid connection URI: %00 in a percent-encoded value"},
      {"postgresql:///db?password=sec&ret=1",
       "not a valid connection URI: a query parameter that libpq does not know"},
      {"postgresql:///db?password=sec&ret",
       "not a valid connection URI: a query parameter without \"=\""},
      {"postgresql:///db?password=sec=ret",
       "not a valid connection URI: a query parameter with more than one \"=\""},
      {"postgresql://[::1", "not a valid connection URI: an IPv6 address without \"]\""},
      {"postgresql://[]/db", "not a valid connection URI: an empty IPv6 address"},
      {"postgresql://[::1]x/db",
       "not a valid connection URI: an unexpected character after an IPv6 address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    absl::StatusOr<PgUriNames> names = ParsePgUri(c.uri);
    ASSERT_FALSE(names.ok());
    EXPECT_EQ(names.status().message(), c.message);
  }
  EXPECT_EQ(HiddenPgUriName("postgres://u:p@h"), "postgres://***");
  EXPECT_EQ(HiddenPgUriName("postgresql://u:p@h"), "postgresql://***");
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
  EXPECT_EQ(q.params, (std::vector<std::string>{"/p'; DROP TABLE entries; --", "release", "x",
                                                "it's", "2026-01-01T00:00:00.000000000Z",
                                                "2027-01-01T00:00:00.000000000Z",
                                                "9223372036854775807", "5"}));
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
