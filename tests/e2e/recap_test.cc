// Daily recaps through the real binary, on both backends: the prompt a
// model writes from, the save it ends with, and reading recaps back, on the
// command line and through `jotline mcp`.
#include <string>
#include <vector>

#include "base/json_reader.h"
#include "e2e/harness.h"
#include "e2e/mcp_child.h"
#include "support/sqlite_file.h"

namespace jot::testing {
namespace {

using RecapTest = JotlineTest;

base::JsonValue Parse(const std::string& text) {
  base::JsonReader reader(text);
  absl::StatusOr<base::JsonValue> value = reader.Next();
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? *value : base::JsonValue();
}

std::string Member(const base::JsonValue& object, std::string_view name) {
  const base::JsonValue* member = object.LastMember(name);
  return member != nullptr ? member->text : std::string();
}

// The text between the first line that is `begin` and the next `end`.
std::string Between(const std::string& text, const std::string& begin, const std::string& end) {
  const size_t start = text.find(begin);
  if (start == std::string::npos) return "";
  const size_t from = start + begin.size();
  const size_t stop = text.find(end, from);
  return stop == std::string::npos ? "" : text.substr(from, stop - from);
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class RecapDayTest : public RecapTest {
 protected:
  void SetUp() override {
    SetEnv("JOTLINE_TIMEZONE", "Europe/Berlin");
    MakeDirs(cwd() + "/api");
    // 2026-10-25 in Berlin runs from 22:00Z on the 24th to 23:00Z on the 25th.
    before_ = Add("--no-project", "Late on the 24th", "2026-10-24T23:59:00+02:00");
    first_ = Add("--no-project", "Chose SQLite", "2026-10-25T00:30:00+02:00");
    second_ = Add("--project=api", "Shipped the API", "2026-10-25T23:30:00+01:00");
    after_ = Add("--no-project", "Early on the 26th", "2026-10-26T00:00:00+01:00");
  }

  std::string Add(const std::string& project_flag, const std::string& summary,
                  const std::string& occurred_at) {
    return MustCreate({"add", project_flag}, R"({"kind":"decision","summary":")" + summary +
                                                 R"(","occurred_at":")" + occurred_at +
                                                 R"(","details":"Why: it `fits`.","tags":["db"]})");
  }

  std::string SaveInput(const std::string& markdown, const std::string& language = "en") {
    return R"({"date":"2026-10-25","language":")" + language + R"(","model":"m1","markdown":")" +
           markdown + R"(","sources":[")" + first_ + R"(",")" + second_ + R"("]})";
  }

  std::string before_, first_, second_, after_;
};

TEST_F(RecapDayTest, SavesOnceAndReplacesThenReadsBack) {
  const std::string id =
      Jot({"recap", "save", "--json", "-"}, SaveInput("Day one.")).StatusId("created");
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(Jot({"recap", "save", "--json", "-"}, SaveInput("Day one.")).StatusId("existing"), id);
  EXPECT_EQ(
      Jot({"recap", "save", "--json", "-"}, SaveInput("Day one, retold.")).StatusId("updated"), id);
  const std::string german =
      Jot({"recap", "save", "--json", "-"}, SaveInput("Tag eins.", "DE")).StatusId("created");
  ASSERT_FALSE(german.empty());

  const CommandResult shown = Jot({"recap", "show", "--date", "2026-10-25", "--language", "en"});
  ExpectOk(shown);
  const base::JsonValue recap = Parse(shown.out);
  std::vector<std::string> names;
  for (const base::JsonMember& member : recap.members) names.push_back(member.name);
  EXPECT_EQ(names, (std::vector<std::string>{"id", "date", "timezone", "language", "model",
                                             "markdown", "sources", "created_at", "updated_at"}));
  EXPECT_EQ(Member(recap, "id"), id);
  EXPECT_EQ(Member(recap, "timezone"), "Europe/Berlin");
  EXPECT_EQ(Member(recap, "markdown"), "Day one, retold.");
  ASSERT_EQ(recap.LastMember("sources")->items.size(), 2u);
  EXPECT_EQ(recap.LastMember("sources")->items[1].text, second_);

  // Without a language: the latest of the day.
  EXPECT_EQ(Member(Parse(Jot({"recap", "show", "--date", "2026-10-25"}).out), "id"), german);
  EXPECT_EQ(
      Member(Parse(Jot({"recap", "list", "--limit", "1", "--offset", "1"}).out).items[0], "id"),
      id);
  ExpectOk(Jot({"recap", "list", "--since", "2026-10-26"}));
  EXPECT_EQ(Jot({"recap", "list", "--since", "2026-10-26"}).out, "[]\n");
  EXPECT_EQ(Jot({"recap", "list", "--language", "fr"}).out, "[]\n");
}

TEST_F(RecapDayTest, RefusesWhatTheCommandLineGetsWrong) {
  const std::string day = " is not an entry of 2026-10-25 in Europe/Berlin";
  const struct {
    std::vector<std::string> args;
    std::string input;
    std::string message;
  } cases[] = {
      // As add reads its input.
      {{"recap", "save", "--json", "-"}, "", "EOF"},
      {{"recap", "save", "--json", "-"}, "null", "expected one JSON object"},
      {{"recap", "save", "--json", "-"}, SaveInput("x") + "{}", "expected exactly one JSON object"},
      {{"recap", "save", "--json", "-"},
       R"({"date":"2026-10-25","note":1})",
       "json: unknown field \"note\""},
      {{"recap", "save", "--json", "-"},
       R"({"date":["2026-10-25"]})",
       "json: cannot decode array into field \"date\" of type string"},
      {{"recap", "save", "--json", "-"},
       "{\"markdown\":\"" + std::string(1 << 20, 'x') + "\"}",
       "JSON input exceeds 1 MiB"},
      {{"recap", "save", "--json", "-"},
       Replace(SaveInput("x"), first_, before_),
       "source \"" + before_ + "\"" + day},
      {{"recap", "save", "--json", "-"},
       Replace(SaveInput("x"), second_, after_),
       "source \"" + after_ + "\"" + day},
      {{"recap", "save", "--json", "file.json"}, "", "use --json - to read stdin"},
      {{"recap", "show"}, "", "--date is required"},
      {{"recap", "prompt"}, "", "--date is required"},
      {{"recap", "show", "--date", "2026-10-24"},
       "",
       "recap not found: 2026-10-24 in Europe/Berlin"},
      {{"recap", "show", "--date", "2026-10-25", "--language", "fr"},
       "",
       "recap not found: 2026-10-25 in Europe/Berlin in language fr"},
      {{"recap", "list", "--limit", "0"}, "", "limit must be positive and offset nonnegative"},
      {{"recap", "list", "--since", "2026-10-26", "--until", "2026-10-25"},
       "",
       "since must not be after until"},
      {{"recap", "prompt", "--date", "2026-10-25", "--language", "en_GB"},
       "",
       "invalid language \"en_GB\": not a BCP 47 tag such as en, en-GB or zh-Hant"},
      {{"recap", "list", "extra"}, "", "unexpected positional arguments"},
      {{"recap", "erase"}, "", "unknown recap command \"erase\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.input.substr(0, 80));
    ExpectFailure(Jot(c.args, c.input), c.message);
  }
  EXPECT_EQ(Jot({"recap", "list"}).out, "[]\n");
}

// The prompt holds the day's entries, oldest first, and ends with a save
// call that, once the model has filled it in, stores the recap as it is.
TEST_F(RecapDayTest, PromptEndsWithTheSaveThatStoresTheRecap) {
  const CommandResult prompt = Jot({"recap", "prompt", "--date", "2026-10-25"});
  ExpectOk(prompt);
  const std::string& text = prompt.out;
  const size_t first_at = text.find("### " + first_);
  const size_t second_at = text.find("### " + second_);
  ASSERT_NE(first_at, std::string::npos) << text;
  ASSERT_NE(second_at, std::string::npos) << text;
  EXPECT_LT(first_at, second_at);
  EXPECT_EQ(text.find(before_), std::string::npos);
  EXPECT_EQ(text.find(after_), std::string::npos);
  EXPECT_NE(text.find("- time: 00:30:00+02:00"), std::string::npos) << text;
  EXPECT_NE(text.find("- time: 23:30:00+01:00"), std::string::npos) << text;
  // Two projects that day: each entry says which.
  EXPECT_NE(text.find("- project: (none)"), std::string::npos) << text;
  EXPECT_NE(text.find("Why: it `fits`."), std::string::npos) << text;

  const std::string call =
      Between(text, "jotline recap save --json - <<'JOTLINE_RECAP'\n", "\nJOTLINE_RECAP\n");
  ASSERT_FALSE(call.empty()) << text;
  const std::string filled =
      Replace(Replace(call, "YOUR MODEL NAME", "m1"), "YOUR RECAP IN MARKDOWN", "A day.");
  const std::string id = Jot({"recap", "save", "--json", "-"}, filled).StatusId("created");
  ASSERT_FALSE(id.empty()) << filled;
  const base::JsonValue stored = Parse(Jot({"recap", "show", "--date", "2026-10-25"}).out);
  EXPECT_EQ(stored.LastMember("sources")->items.size(), 2u);

  // Only the project's entries with --project; no day, no entries.
  const std::string api = Jot({"recap", "prompt", "--date", "2026-10-25", "--project", "api"}).out;
  EXPECT_EQ(api.find(first_), std::string::npos);
  EXPECT_NE(api.find(second_), std::string::npos);
  const std::string empty = Jot({"recap", "prompt", "--date", "2026-10-20"}).out;
  EXPECT_NE(empty.find("nothing to recap"), std::string::npos) << empty;
  EXPECT_EQ(empty.find("recap save"), std::string::npos) << empty;
}

TEST_F(RecapDayTest, McpOffersThePromptAndTheRecapTools) {
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + tmp() + "/home",
                                        "JOTLINE_DB=" + db(), "JOTLINE_TIMEZONE=Europe/Berlin"};
  McpChild server({"mcp"}, env, cwd());
  const std::string init = server.Call(
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})");
  EXPECT_NE(init.find(R"("prompts":{"listChanged":false})"), std::string::npos) << init;
  const std::string listed = server.Call(R"({"jsonrpc":"2.0","id":2,"method":"prompts/list"})");
  EXPECT_NE(listed.find(R"("name":"daily_recap")"), std::string::npos) << listed;

  const std::string got = server.Call(
      R"({"jsonrpc":"2.0","id":3,"method":"prompts/get","params":{"name":"daily_recap",)"
      R"("arguments":{"date":"2026-10-25","language":"de"}}})");
  const base::JsonValue answer = Parse(got);
  const base::JsonValue* messages =
      answer.LastMember("result") ? answer.LastMember("result")->LastMember("messages") : nullptr;
  ASSERT_TRUE(messages != nullptr && messages->items.size() == 1) << got;
  EXPECT_EQ(Member(messages->items[0], "role"), "user");
  const std::string text = Member(*messages->items[0].LastMember("content"), "text");
  EXPECT_NE(text.find("`de`"), std::string::npos);
  EXPECT_NE(text.find(first_), std::string::npos);
  const std::string arguments = Between(text, "save_recap with these arguments", "\n```\n");
  const std::string json = arguments.substr(arguments.find('{'));
  const std::string saved = server.Call(ToolCall(
      4, "save_recap",
      Replace(Replace(json, "YOUR MODEL NAME", "m2"), "YOUR RECAP IN MARKDOWN", "Ein Tag.")));
  EXPECT_NE(saved.find(R"(\"status\":\"created\")"), std::string::npos) << saved;
  const std::string shown = server.Call(ToolCall(5, "show_recap", R"({"date":"2026-10-25"})"));
  EXPECT_NE(shown.find("Ein Tag."), std::string::npos) << shown;
  const std::string recaps = server.Call(ToolCall(6, "list_recaps", R"({"language":"de"})"));
  EXPECT_NE(recaps.find(R"("structuredContent":{"recaps":[{)"), std::string::npos) << recaps;

  const struct {
    std::string request;
    std::string error;
  } refused[] = {
      {R"({"name":"daily_recap","arguments":{}})", "missing required argument date"},
      {R"({"name":"daily_recap","arguments":{"date":"2026-10-32"}})", "date must be YYYY-MM-DD"},
      {R"({"name":"daily_recap","arguments":{"date":"2026-10-25","day":"x"}})",
       "unknown argument day"},
      {R"({"name":"daily_recap","arguments":{"date":20261025}})", "argument date must be a string"},
      {R"({"name":"weekly"})", "Unknown prompt: weekly"},
  };
  int id = 10;
  for (const auto& r : refused) {
    const std::string error = server.Call(R"({"jsonrpc":"2.0","id":)" + std::to_string(++id) +
                                          R"(,"method":"prompts/get","params":)" + r.request + "}");
    EXPECT_NE(error.find(R"("code":-32602)"), std::string::npos) << error;
    EXPECT_NE(error.find(r.error), std::string::npos) << error;
  }
  EXPECT_EQ(server.Finish(), 0);
}

// An import copies recaps after the entries their sources name, checked
// by the recap rules: a second run finds them stored, a recap whose key
// the target holds with other text is refused, and rows a save could not
// have made are named.
TEST_F(RecapTest, ImportCopiesRecapsAfterTheirEntries) {
  SetEnv("JOTLINE_TIMEZONE", "UTC");
  const std::string source = tmp() + "/source.db";
  const std::string entry =
      MustCreate({"add", "--no-project", "--db", source},
                 R"({"kind":"release","summary":"Shipped","occurred_at":"2026-10-18T09:00:00Z"})");
  const auto save = [&](const std::string& db, const std::string& language,
                        const std::string& markdown, const std::string& source_id) {
    return Jot({"recap", "save", "--json", "-", "--db", db},
               R"({"date":"2026-10-18","language":")" + language + R"(","model":"m","markdown":")" +
                   markdown + R"(","sources":[")" + source_id + R"("]})")
        .StatusId("created");
  };
  const std::string english = save(source, "en", "We shipped.", entry);
  ASSERT_FALSE(save(source, "de", "Ausgeliefert.", entry).empty());
  {
    // Rows no save makes: a source that is no entry, a language not in
    // canonical case.
    std::optional<SqliteFile> file = SqliteFile::OpenOrFail(source);
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(file->Execute("INSERT INTO recaps VALUES ('BADSOURCEAAAAAAAAAAAAAAAAA', "
                              "'2026-10-19', 'UTC', 'en', 'm', 'x', '[\"NOSUCH\"]', "
                              "'2026-10-19T10:00:00Z', '2026-10-19T10:00:00Z'), "
                              "('BADLANGUAGEAAAAAAAAAAAAAAA', '2026-10-18', 'UTC', 'EN-gb', 'm', "
                              "'x', '[\"" +
                              entry +
                              "\"]', '2026-10-19T10:00:00Z', "
                              "'2026-10-19T10:00:00Z')")
                    .ok());
  }
  // The target holds a German recap of that day already, with other text.
  const std::string own =
      MustCreate({"add", "--no-project"},
                 R"({"kind":"release","summary":"Shipped","occurred_at":"2026-10-18T09:00:00Z"})");
  ASSERT_FALSE(save(db(), "de", "Schon da.", own).empty());

  const CommandResult first = Jot({"import", "--from", source});
  ExpectOk(first);
  EXPECT_NE(first.out.find(R"("recaps":{"copied":1,"invalid":2,"present":0,"refused":1})"),
            std::string::npos)
      << first;
  EXPECT_NE(first.out.find(R"(source \"NOSUCH\" is not an entry of 2026-10-19 in UTC)"),
            std::string::npos)
      << first;
  EXPECT_NE(first.out.find("language is not in canonical case"), std::string::npos) << first;
  const CommandResult shown = Jot({"recap", "show", "--date", "2026-10-18", "--language", "en"});
  ExpectOk(shown);
  EXPECT_EQ(shown.out,
            Jot({"recap", "show", "--date", "2026-10-18", "--language", "en", "--db", source}).out);
  EXPECT_NE(shown.out.find(english), std::string::npos);
  EXPECT_NE(
      Jot({"recap", "show", "--date", "2026-10-18", "--language", "de"}).out.find("Schon da."),
      std::string::npos);

  const CommandResult again = Jot({"import", "--from", source});
  ExpectOk(again);
  EXPECT_NE(again.out.find(R"("recaps":{"copied":0,"invalid":2,"present":1,"refused":1})"),
            std::string::npos)
      << again;
  // An import of a journal without recaps answers as it always has.
  const std::string plain = tmp() + "/plain.db";
  MustCreate({"add", "--no-project", "--db", plain}, R"({"kind":"release","summary":"Other"})");
  const CommandResult without = Jot({"import", "--from", plain});
  ExpectOk(without);
  EXPECT_EQ(without.out.find("recaps"), std::string::npos) << without;
}

// A day whose details outgrow the answer's budget keeps every entry and
// ID; the longest details are cut, each saying so.
TEST_F(RecapTest, McpPromptCutsDetailsToItsBudget) {
  SetEnv("JOTLINE_TIMEZONE", "UTC");
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    ids.push_back(MustCreate({"add", "--no-project"},
                             R"({"kind":"decision","summary":"Big )" + std::to_string(i) +
                                 R"(","occurred_at":"2026-10-25T1)" + std::to_string(i) +
                                 R"(:00:00Z","details":")" + std::string(1000000, 'a' + i) +
                                 R"("})"));
  }
  ids.push_back(MustCreate(
      {"add", "--no-project"},
      R"({"kind":"release","summary":"Small","occurred_at":"2026-10-25T18:00:00Z","details":"tiny"})"));
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + tmp() + "/home",
                                        "JOTLINE_DB=" + db(), "JOTLINE_TIMEZONE=UTC"};
  McpChild server({"mcp"}, env, cwd());
  const std::string got = server.Call(
      R"({"jsonrpc":"2.0","id":1,"method":"prompts/get","params":{"name":"daily_recap",)"
      R"("arguments":{"date":"2026-10-25"}}})");
  EXPECT_LE(got.size(), size_t{4} << 20);
  for (const std::string& id : ids) EXPECT_NE(got.find("### " + id), std::string::npos) << id;
  EXPECT_NE(got.find("tiny"), std::string::npos);
  EXPECT_NE(got.find("Details cut to fit"), std::string::npos);
  EXPECT_NE(got.find("save_recap"), std::string::npos);
  EXPECT_EQ(server.Finish(), 0);
}

}  // namespace
}  // namespace jot::testing
