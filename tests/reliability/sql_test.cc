// Text that would change a statement if it were ever spliced into SQL, or a
// command line if it ever went through a shell, must be stored and found
// back unchanged: summaries, details, tags, search texts, event keys and
// project directories full of quotes, wildcards, separators, control
// characters and SQL keywords.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "e2e/harness.h"
#include "reliability/reliability.h"

namespace jot::testing {
namespace {

// Each is stored in an entry and must find exactly that entry when searched
// for. None contains another as a substring, and none is contained in the
// fixed words of the entries, so each search has one right answer.
const std::vector<std::string> kHostile = {
    "it's O'Brien's",
    "say \"hi\" \\ back\\slash",
    "100% of 50%%",
    "a_b__c",
    "x'; DROP TABLE entries; --",
    "\" OR 1=1 OR \"",
    "') OR ('1'='1",
    "SELECT * FROM todos WHERE 1",
    "tab\there\x01\x02\x1f\x7f bell\a",
    "?1 ?2 :name @p $v",
    "NULL",
    "line\nbreak\r\nend",
    "\xe7\x99\xbb\xe5\x85\xa5 \xe2\x80\xa8 <&>",
};

class SqlTextTest : public JotlineTest {
 protected:
  static std::string Input(const std::string& text, const std::string& key,
                           const std::string& project) {
    std::string json =
        absl::StrFormat(R"({"kind":"decision","summary":%s,"details":%s,"tags":[%s,"plain"],)"
                        R"("source_ref":%s,"event_key":%s)",
                        JsonText("entry: " + text), JsonText("details: " + text),
                        JsonText(Tag(text)), JsonText(text), JsonText(key));
    if (!project.empty()) json += ",\"project\":" + JsonText(project);
    return json + "}";
  }
  // Tags are trimmed and lower-cased when stored, and may hold no comma or
  // line break; these texts have no blanks at the ends, so with those
  // replaced, lower-casing is all that changes.
  static std::string Tag(const std::string& text) {
    std::string tag = "t:" + text;
    for (char& c : tag) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c == ',' || c == '\n' || c == '\r') c = '.';
    }
    return tag;
  }
  static const base::JsonValue* Member(const base::JsonValue& v, const std::string& name) {
    const base::JsonValue* m = v.LastMember(name);
    static const base::JsonValue kNull;
    return m != nullptr ? m : &kNull;
  }
};

TEST_F(SqlTextTest, HostileTextIsStoredAndFoundUnchanged) {
  std::map<std::string, std::string> ids;  // text -> entry id
  for (size_t i = 0; i < kHostile.size(); ++i) {
    const std::string& text = kHostile[i];
    SCOPED_TRACE(text);
    const CommandResult r = Jot({"add", "--no-project"}, Input(text, "key " + text, ""));
    ExpectOk(r);
    ids[text] = ParseStatus(r.out).id;
    // The same key and content again finds it; the key is bound, not spliced.
    const CommandResult again = Jot({"add", "--no-project"}, Input(text, "key " + text, ""));
    ExpectOk(again);
    EXPECT_EQ(ParseStatus(again.out).id, ids[text]);
    EXPECT_EQ(ParseStatus(again.out).status, "existing");
  }
  // Nothing was dropped or added, and every field reads back as sent.
  const CommandResult all = Jot({"list", "--limit", "1000"});
  ExpectOk(all);
  const base::JsonValue list = ParseOutput(all.out);
  ASSERT_EQ(list.items.size(), kHostile.size());
  for (const std::string& text : kHostile) {
    SCOPED_TRACE(text);
    // By search: a literal substring, so wildcards and quotes match only
    // themselves.
    const CommandResult found = Jot({"list", "--search", text});
    ExpectOk(found);
    const base::JsonValue hits = ParseOutput(found.out);
    ASSERT_EQ(hits.items.size(), 1u) << found.out;
    const base::JsonValue& e = hits.items[0];
    EXPECT_EQ(Member(e, "id")->text, ids[text]);
    EXPECT_EQ(Member(e, "summary")->text, "entry: " + text);
    EXPECT_EQ(Member(e, "details")->text, "details: " + text);
    EXPECT_EQ(Member(e, "source_ref")->text, text);
    EXPECT_EQ(Member(e, "event_key")->text, "key " + text);
    const base::JsonValue* tags = Member(e, "tags");
    ASSERT_EQ(tags->items.size(), 2u);
    EXPECT_EQ(tags->items[0].text, "plain");
    EXPECT_EQ(tags->items[1].text, Tag(text));
    // By tag, through list and export.
    const CommandResult tagged = Jot({"list", "--tag", Tag(text)});
    ExpectOk(tagged);
    ASSERT_EQ(ParseOutput(tagged.out).items.size(), 1u) << tagged.out;
    EXPECT_EQ(Member(ParseOutput(tagged.out).items[0], "id")->text, ids[text]);
    const CommandResult exported = Jot({"export", "--format", "json", "--search", text});
    ExpectOk(exported);
    EXPECT_EQ(ParseOutput(exported.out).items.size(), 1u);
    // By ID.
    const CommandResult shown = Jot({"show", ids[text]});
    ExpectOk(shown);
    EXPECT_EQ(Member(ParseOutput(shown.out), "summary")->text, "entry: " + text);
  }
  // Wildcards that would match everything in a LIKE pattern match nothing.
  for (const std::string search : {"%", "_%_", "*", "' OR '' = '"}) {
    const CommandResult r = Jot({"list", "--search", search});
    ExpectOk(r);
    size_t want = 0;
    for (const std::string& text : kHostile) want += text.find(search) != std::string::npos;
    EXPECT_EQ(ParseOutput(r.out).items.size(), want) << search;
  }
  EXPECT_EQ(IntegrityCheck(db()), "ok");
}

TEST_F(SqlTextTest, HostileProjectDirectories) {
  // Directory names with blanks, quotes, a newline, shell words and a
  // leading dash: given explicitly, inferred from the working directory,
  // and as a git repository whose root git must be asked about.
  const std::vector<std::string> names = {"two words",    "it's \"quoted\"",
                                          "-n --version", "semi;colon $(echo x) `id` *",
                                          "line\nbreak",  "x'; DROP TABLE entries; --",
                                          "100%_done"};
  int n = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string dir = tmp() + "/p/" + name;
    MakeDirs(dir);
    const std::string repo = MakeRepo(tmp() + "/r/" + name);
    MakeDirs(repo + "/sub dir");
    struct Way {
      std::vector<std::string> args;
      std::string cwd;
      std::string project;
    };
    const std::vector<Way> ways = {
        {{"add", "--project", dir}, cwd(), dir},
        {{"add"}, dir, dir},
        {{"add"}, repo + "/sub dir", repo},
    };
    for (const Way& way : ways) {
      const std::string key = absl::StrFormat("k%d", n++);
      RunOptions options;
      options.cwd = way.cwd;
      options.stdin_data = Input(name, key, "");
      const CommandResult r = Jot(way.args, options);
      ExpectOk(r);
      const std::string id = ParseStatus(r.out).id;
      // Found back by exactly that project, and stored with it.
      const CommandResult found = Jot({"list", "--project", way.project, "--search", name});
      ExpectOk(found);
      const base::JsonValue hits = ParseOutput(found.out);
      bool seen = false;
      for (const base::JsonValue& e : hits.items) {
        EXPECT_EQ(Member(e, "project")->text, way.project);
        seen = seen || Member(e, "id")->text == id;
      }
      EXPECT_TRUE(seen) << found.out;
    }
  }
  // Every entry went where it should: one per directory, two per repository.
  std::map<std::string, int> per_project;
  for (const auto& [id, row] : ReadEntries(db())) ++per_project[row.project];
  EXPECT_EQ(per_project.size(), names.size() * 2);
  EXPECT_EQ(IntegrityCheck(db()), "ok");
}

TEST_F(SqlTextTest, HostileTodoText) {
  for (const std::string& text : kHostile) {
    SCOPED_TRACE(text);
    // "--" keeps a title that starts like a flag a title.
    const CommandResult r =
        Jot({"todo", "add", "--no-project", "--tag", Tag(text), "--", "todo: " + text});
    ExpectOk(r);
    const std::string id = ParseStatus(r.out).id;
    const CommandResult found = Jot({"todo", "list", "--search", text});
    ExpectOk(found);
    const base::JsonValue hits = ParseOutput(found.out);
    ASSERT_EQ(hits.items.size(), 1u) << found.out;
    EXPECT_EQ(Member(hits.items[0], "id")->text, id);
    EXPECT_EQ(Member(hits.items[0], "title")->text, "todo: " + text);
    const CommandResult tagged = Jot({"todo", "list", "--tag", Tag(text)});
    ExpectOk(tagged);
    EXPECT_EQ(ParseOutput(tagged.out).items.size(), 1u);
  }
}

TEST_F(SqlTextTest, RelativePathEntriesNeverRunGit) {
  // A git planted where relative PATH entries lead, from the working
  // directory: it would leave a mark and claim a repository elsewhere.
  const std::string mark = tmp() + "/planted-git-ran";
  const std::string fake = "#!/bin/sh\n: > '" + mark + "'\necho /elsewhere/.git\n";
  for (const std::string& dir : {cwd() + "/bin", cwd()}) {
    MakeDirs(dir);
    WriteFile(dir + "/git", fake);
    ASSERT_EQ(::chmod((dir + "/git").c_str(), 0755), 0);
  }
  const char* path = std::getenv("PATH");
  const std::string system_path = path != nullptr ? path : "/usr/bin:/bin";
  for (const std::string& value :
       {std::string("bin:.:") + system_path, std::string("bin::."), ":" + system_path}) {
    SCOPED_TRACE("PATH=" + value);
    RunOptions options;
    options.env["PATH"] = value;
    options.stdin_data = R"({"kind":"decision","summary":"where am I"})";
    const CommandResult r = Jot({"add"}, options);
    ExpectOk(r);
    const CommandResult shown = Jot({"show", ParseStatus(r.out).id});
    ExpectOk(shown);
    EXPECT_EQ(Member(ParseOutput(shown.out), "project")->text, cwd());
    EXPECT_NE(::access(mark.c_str(), F_OK), 0) << "the planted git ran";
  }
}

}  // namespace
}  // namespace jot::testing
