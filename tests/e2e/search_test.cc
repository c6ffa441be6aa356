// Searching through the search index and by scanning give the same answer.
// A journal of generated entries mixes ASCII, accented, Chinese and emoji
// text in every case, with the characters a pattern language would read as
// syntax (% _ * " \ and quotes); every search text of a table, and many cut
// from the stored text itself (present, case-flipped and altered to be
// absent), alone and with each other filter, must list and export the same
// entries in the same order with the index as with JOTLINE_SEARCH_INDEX=off.

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "base/utf8.h"
#include "e2e/harness.h"
#include "support/sqlite_file.h"

namespace jot::testing {
namespace {

const std::vector<std::string> kWords = {
    "Cache",  "cache",       "CACHE",      "timeout",     "Timeout", "Über",  "über",  "naïve",
    "café",   "CAFÉ",        "日本語",     "数据库",      "迁移",    "😀",     "🚀",     "%",
    "_",      "*",           "\"quoted\"", "back\\slash", "[x]",     "a_b",   "100%",  "x*y",
    "NULL",   "' OR 1=1 --", "ǅ",          "ß",           "ﬁle",     "Ωmega", "ΩMEGA", "tab\there",
    "résumé", "RÉSUMÉ",      "line",       "deploy",      "DEPLOY",  "at",    "the",   "ok"};

std::string Words(std::mt19937& random, int min, int max) {
  std::uniform_int_distribution<int> count(min, max);
  std::uniform_int_distribution<size_t> pick(0, kWords.size() - 1);
  std::vector<std::string> words;
  for (int n = count(random); n > 0; --n) words.push_back(kWords[pick(random)]);
  return absl::StrJoin(words, random() % 5 == 0 ? "\n" : " ");
}

// The code point boundaries of a UTF-8 text, its end included.
std::vector<size_t> Boundaries(const std::string& text) {
  std::vector<size_t> starts;
  for (size_t pos = 0; pos < text.size(); pos += base::DecodeRune(text, pos).length) {
    starts.push_back(pos);
  }
  starts.push_back(text.size());
  return starts;
}

class SearchIndexTest : public JotlineTest {
 protected:
  // Writes `count` generated entries straight into the journal, then one
  // entry for each of `long_details`, with that text as its details.
  void Seed(std::mt19937& random, int count, const std::vector<std::string>& long_details = {}) {
    const char* projects[] = {"", "/p/alpha", "/p/beta"};
    const char* tags[] = {"[]", "[\"a\"]", "[\"a\",\"b\"]", "[\"c\"]"};
    const char* kinds[] = {"decision", "release", "blocker", "milestone"};
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < count; ++i) {
      const std::string id = absl::StrFormat("S%025d", i);
      // Some entries share a time, so that the ID decides their order.
      const std::string at = absl::StrFormat("2026-%02d-%02dT%02d:00:00.000000000Z", 1 + i % 3,
                                             1 + i % 28, i / 5 % 24);
      const std::string summary = Words(random, 1, 6);
      const std::string details = random() % 3 == 0 ? "" : Words(random, 0, 14);
      rows.push_back({id, at, projects[i % 3], tags[i % 4], kinds[i % 4], summary, details});
      texts_.push_back(summary);
      if (!details.empty()) texts_.push_back(details);
    }
    for (size_t i = 0; i < long_details.size(); ++i) {
      rows.push_back({absl::StrFormat("L%025d", i), "2026-02-10T12:00:00.000000000Z", "/p/alpha",
                      "[]", "decision", "long entry", long_details[i]});
    }
    std::optional<SqliteFile> seed = SqliteFile::OpenOrFail(SeedPath());
    ASSERT_TRUE(seed.has_value());
    const absl::Status inserted = seed->InsertRows(
        "INSERT INTO entries(id, occurred_at, timezone, project, tags, kind, "
        "summary, details) VALUES(?,?,'UTC',?,?,?,?,?)",
        rows);
    ASSERT_TRUE(inserted.ok()) << inserted;
    seed.reset();
    PublishSeed();
  }

  // A piece of 1 to 20 characters of a stored text; some have their ASCII
  // letters' case flipped, some a character changed so that they may be
  // found nowhere.
  std::string Piece(std::mt19937& random) {
    const std::string& text = texts_[random() % texts_.size()];
    const std::vector<size_t> starts = Boundaries(text);
    const size_t characters = starts.size() - 1;
    const size_t length = 1 + random() % std::min<size_t>(20, characters);
    const size_t first = random() % (characters - length + 1);
    std::string piece = text.substr(starts[first], starts[first + length] - starts[first]);
    switch (random() % 4) {
      case 0:
        for (char& c : piece) {
          if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
          else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        }
        break;
      case 1:
        if (static_cast<unsigned char>(piece.back()) < 0x80) piece.back() = 'q';
        break;
      default:
        break;
    }
    return piece;
  }

  std::vector<std::string> texts_;
};

TEST_F(SearchIndexTest, TheIndexAndTheScanFindTheSameEntries) {
  std::mt19937 random(20261216);
  Seed(random, 400);

  std::vector<std::string> searches = {"cache",
                                       "CACHE",
                                       "Cache time",
                                       "über",
                                       "ÜBER",
                                       "Über",
                                       "naïve",
                                       "café",
                                       "CAFÉ",
                                       "日本語",
                                       "本語",
                                       "数据库迁移",
                                       "😀",
                                       "😀 🚀",
                                       "%",
                                       "_",
                                       "*",
                                       "\"",
                                       "\\",
                                       "100%",
                                       "a_b",
                                       "x*y",
                                       "0%",
                                       "' OR",
                                       "1=1 --",
                                       "ǅ",
                                       "ǆ",
                                       "ß",
                                       "SS",
                                       "ﬁ",
                                       "fi",
                                       "ωmega",
                                       "Ωmega",
                                       "\t",
                                       "e c",
                                       "résumé",
                                       "Résumé",
                                       "c",
                                       "ca",
                                       "zzzq",
                                       "cachf",
                                       "\"quoted\" %",
                                       "line deploy at the ok",
                                       "deploy DEPLOY deploy"};
  for (int i = 0; i < 60; ++i) searches.push_back(Piece(random));

  // Each search runs with one of these, in turn; export takes no paging.
  const std::vector<std::vector<std::string>> filters = {
      {},
      {"--project", "/p/alpha"},
      {"--kind", "decision"},
      {"--since", "2026-02-01", "--until", "2026-02-20", "--timezone", "UTC"},
      {"--tag", "a"},
      {"--untagged"},
      {"--no-project"},
  };
  RunOptions scan;
  scan.env["JOTLINE_SEARCH_INDEX"] = "off";
  int found = 0;
  for (size_t i = 0; i < searches.size(); ++i) {
    const std::vector<std::string>& filter = filters[i % filters.size()];
    std::vector<std::vector<std::string>> commands = {{"list", "--limit", "1000"},
                                                      {"export", "--format", "json"}};
    if (i % 5 == 0) commands.push_back({"list", "--limit", "7", "--offset", "3"});
    if (i % 9 == 0) commands.push_back({"export"});
    for (std::vector<std::string> args : commands) {
      args.insert(args.end(), {"--search", searches[i]});
      args.insert(args.end(), filter.begin(), filter.end());
      SCOPED_TRACE(absl::StrJoin(args, " "));
      const CommandResult indexed = Jot(args);
      const CommandResult scanned = Jot(args, scan);
      // A Markdown export of nothing is empty; the rest end in a newline.
      for (const CommandResult* r : {&indexed, &scanned}) {
        EXPECT_EQ(r->status, 0) << *r;
        EXPECT_EQ(r->err, "") << *r;
      }
      EXPECT_EQ(indexed.out, scanned.out);
      if (args[0] == "list" && indexed.out != "[]\n") ++found;
    }
  }
  // Most searches find something, so that agreement on empty answers does
  // not pass for agreement.
  EXPECT_GT(found, static_cast<int>(searches.size() / 2));
}

// Generated text of at least `characters` characters, cut to exactly that
// many; with `han`, of Chinese words only.
std::string LongText(std::mt19937& random, size_t characters, bool han) {
  static const std::vector<std::string> kHan = {"日本語", "数据库", "迁移", "部署", "完成"};
  std::string text;
  size_t count = 0;
  while (count < characters) {
    const std::string word = han ? kHan[random() % kHan.size()] : Words(random, 1, 1);
    text += word + (han ? "" : " ");
    count += Boundaries(word).size() - (han ? 1 : 0);
  }
  return text.substr(0, Boundaries(text)[characters]);
}

// Searches of hundreds to a hundred thousand characters, Chinese ones
// included: the index is asked for a bounded part of them, and the answer
// stays the scan's. Whole stored texts, their middle halves, case-flipped
// and with the last character changed. A command line holds at most 128
// KiB an argument, so the longest Chinese text has 40,000 characters.
TEST_F(SearchIndexTest, LongSearchesFindWhatTheScanFinds) {
  std::mt19937 random(300);
  std::vector<std::string> long_texts;
  for (const auto& [characters, han] : std::vector<std::pair<size_t, bool>>{{300, false},
                                                                            {300, true},
                                                                            {5000, false},
                                                                            {5000, true},
                                                                            {100000, false},
                                                                            {40000, true}}) {
    long_texts.push_back(LongText(random, characters, han));
  }
  Seed(random, 100, long_texts);
  RunOptions scan;
  scan.env["JOTLINE_SEARCH_INDEX"] = "off";
  for (const std::string& text : long_texts) {
    const std::vector<size_t> starts = Boundaries(text);
    const size_t n = starts.size() - 1;
    std::string flipped = text;
    for (char& c : flipped) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    std::string changed = text.substr(0, starts[n - 1]) + "q";
    const std::string middle = text.substr(starts[n / 4], starts[3 * n / 4] - starts[n / 4]);
    for (const auto& [search, present] : std::vector<std::pair<std::string, bool>>{
             {text, true}, {middle, true}, {flipped, true}, {changed, false}}) {
      SCOPED_TRACE(absl::StrFormat("%d characters: %s...", Boundaries(search).size() - 1,
                                   search.substr(0, 40)));
      for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
               {"list", "--limit", "1000", "--search", search},
               {"export", "--format", "json", "--search", search}}) {
        const CommandResult indexed = Jot(command);
        ExpectOk(indexed);
        EXPECT_EQ(indexed.out, Jot(command, scan).out);
        if (command[0] == "list") {
          EXPECT_EQ(indexed.out != "[]\n", present);
        }
      }
    }
  }
}

// A backup carries the index (or, from a server, gets one when it is first
// opened) and answers searches as the journal does.
TEST_F(SearchIndexTest, ASnapshotSearchesAsItsJournalDoes) {
  std::mt19937 random(7);
  Seed(random, 200);
  const std::string snapshot = tmp() + "/snapshot.db";
  ExpectOk(Jot({"backup", "--output", snapshot}));
  for (const std::string& search :
       std::vector<std::string>{"cache", "日本語", "100%", "a_b", Piece(random), Piece(random)}) {
    SCOPED_TRACE(search);
    const CommandResult journal = Jot({"list", "--limit", "1000", "--search", search});
    ExpectOk(journal);
    EXPECT_EQ(Jot({"list", "--db", snapshot, "--limit", "1000", "--search", search}).out,
              journal.out);
  }
  std::optional<SqliteFile> copy = SqliteFile::OpenOrFail(snapshot);
  ASSERT_TRUE(copy.has_value());
  const absl::StatusOr<std::string> indexed =
      copy->QueryValue("SELECT count(*) FROM entries_search");
  ASSERT_TRUE(indexed.ok()) << indexed.status();
  EXPECT_EQ(*indexed, "200");
}

}  // namespace
}  // namespace jot::testing
