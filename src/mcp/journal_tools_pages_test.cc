// What the tools answer beyond the commands' own output: pages and their
// continuations, the size of an answer, the scope of a read, the refusal of
// a retry with its details, argument names in errors, and the texts a model
// reads about each tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/json_reader.h"
#include "base/status.h"
#include "base/stream.h"
#include "cli/run.h"
#include "mcp/journal_tools.h"
#include "mcp/session.h"
#include "mcp/tool_table.h"
#include "support/test_support.h"

namespace jot::mcp {
namespace {

using base::JsonValue;

// An arguments object from member texts ("\"limit\":1").
std::string Object(const std::vector<std::string>& members) {
  // The members are JSON text already and are joined as they stand, so a caller escapes its own
  // values. A size above 1 means that something follows the opening brace, which is when a comma
  // is due; no members give "{}".
  std::string out = "{";
  for (const std::string& member : members) {
    if (out.size() > 1) out += ",";
    out += member;
  }
  return out + "}";
}

// `arguments` (an object's text) with one more member first.
std::string With(const std::string& member, const std::string& arguments) {
  // The empty object is a case of its own because a comma before its closing brace would not be
  // valid JSON. Otherwise substr(1) drops the old opening brace: "format":"json" put before
  // {"limit":1} gives {"format":"json","limit":1}.
  return arguments == "{}" ? "{" + member + "}" : "{" + member + "," + arguments.substr(1);
}

// A parsed result object, kept with its text.
struct Parsed {
  // Raw hands this text back to RawText, so the value and the text it was parsed from have to stay
  // together.
  std::string text;
  JsonValue value;
  const JsonValue* Member(std::string_view name) const { return value.LastMember(name); }
  // A member that is absent gives "", which lets a table of cases write "not there" as an empty
  // string. A string member comes back with its quotes and escapes, unlike the decoded `text` of
  // its JsonValue.
  std::string Raw(std::string_view name) const {
    const JsonValue* member = Member(name);
    return member == nullptr ? "" : std::string(member->RawText(text));
  }
};

// The reader runs over the copy inside `parsed`, not over the argument. Text that does not parse
// is recorded as a test failure and leaves `value` default-made, so the caller goes on and its
// later lookups run on an empty value.
Parsed Parse(const std::string& text) {
  Parsed parsed{text, {}};
  base::JsonReader reader(parsed.text);
  absl::StatusOr<JsonValue> value = reader.Next();
  EXPECT_TRUE(value.ok()) << text;
  if (value.ok()) parsed.value = *std::move(value);
  return parsed;
}

// Each test gets a fresh directory with two project directories, a and b, and one journal file
// beside them. The tool set under test is rooted in a, while further tool sets and the command
// line open the same file, which is how the tests play a second project or another process.
class ToolPagesTest : public ::testing::Test {
 protected:
  // With the zone pinned to UTC, an entry at 2026-09-01T09:00:00Z belongs to the day 2026-09-01
  // wherever the tests run, which the recap tests count on.
  ToolPagesTest() : zone_("JOTLINE_TIMEZONE", "UTC") {
    db_ = dir_.Join("log.db");
    testing::MakeDirs(dir_.Join("a"));
    testing::MakeDirs(dir_.Join("b"));
    // This has to follow the assignment of `db_`, which Tools() reads; built earlier, the set
    // would be given an empty path and so open the default journal.
    tools_ = Tools(dir_.Join("a"));
  }

  // A set that cannot be created is a recorded failure and a null pointer, which the callers
  // dereference unchecked. Passing kMinMaxResultBytes gives the small server of the size tests,
  // over the same journal.
  std::unique_ptr<JournalTools> Tools(const std::string& root,
                                      size_t max_result_bytes = kDefaultMaxResultBytes) {
    auto tools = JournalTools::Create(db_, root, max_result_bytes);
    EXPECT_TRUE(tools.ok()) << base::Message(tools.status());
    return tools.ok() ? std::move(*tools) : nullptr;
  }

  // The tool gets both the parsed value and the text it came from, because Call measures the
  // arguments' size on the raw text and maps them from both.
  static ToolOutcome CallOn(JournalTools& tools, const std::string& tool,
                            const std::string& arguments) {
    base::JsonReader reader(arguments);
    auto value = reader.Next();
    EXPECT_TRUE(value.ok()) << arguments;
    return tools.Call(tool, *value, arguments);
  }
  ToolOutcome Call(const std::string& tool, const std::string& arguments) {
    return CallOn(*tools_, tool, arguments);
  }
  // For calls that must succeed: an error outcome fails the test with its message, and the
  // structured result comes back parsed. Tests of refusals use Call instead.
  Parsed Ok(const std::string& tool, const std::string& arguments) {
    const ToolOutcome outcome = Call(tool, arguments);
    EXPECT_FALSE(outcome.is_error) << tool << " " << arguments << ": " << outcome.message;
    return Parse(outcome.structured);
  }

  // Adds through the command line, as another process would; the ID.
  std::string AddFromCli(const std::string& input, const std::string& cwd_project = "") {
    // No tool set is involved here, so the entry reaches the journal through a separate opening of
    // the file. With no `cwd_project` the flag is left out, and the entry's project is up to the
    // JSON input and the command.
    std::vector<std::string> args = {"add", "--db", db_};
    if (!cwd_project.empty()) args.insert(args.end(), {"--project", cwd_project});
    base::StringInput in(input);
    base::StringOutput out, err;
    EXPECT_EQ(::jot::cli::Run(args, in, out, err), 0) << err.str();
    // The ID is the 26 characters that follow the first seven of the command's output. A failed
    // add does not stop the helper, and substr throws when fewer than seven characters were
    // printed.
    return out.str().substr(7, 26);
  }

  // The IDs of a page's entries (or todos), in order.
  static std::vector<std::string> Ids(const Parsed& page, std::string_view member) {
    // A page without the member gives an empty list rather than a crash, so a wrong member name
    // shows up as a count of 0. Each item must have an "id", since its member is read unchecked.
    std::vector<std::string> ids;
    const JsonValue* items = page.Member(member);
    if (items == nullptr) return ids;
    for (const JsonValue& item : items->items) ids.push_back(item.LastMember("id")->text);
    return ids;
  }

  // Members are destroyed in reverse order, so the tool set, which keeps the journal open between
  // calls, goes before the directory that holds the file. Keep `dir_` first.
  testing::TempDir dir_;
  testing::ScopedEnv zone_;
  std::string db_;
  std::unique_ptr<JournalTools> tools_;
};

// Offset paging hands out next_offset = offset + entries given while more remain, and leaves it
// out on the last page; that absence is what tells a caller to stop.
TEST_F(ToolPagesTest, ListPagesSayWhereTheNextStarts) {
  for (int i = 0; i < 45; ++i) {
    AddFromCli(R"({"kind":"decision","summary":"s)" + std::to_string(i) + R"("})", dir_.Join("a"));
  }
  // 45 entries and a default page of 20 give pages of 20, 20 and 5. A limit of 44 leaves one entry
  // and so a next_offset of 44, while 45 leaves none. Numbers count by value and not by spelling:
  // 10.0 and 1e1 are 10, and 2E1 is 20, so that last page ends at 30.
  const struct {
    std::string arguments;
    size_t count;
    std::string next_offset;  // "" when absent
  } cases[] = {
      {"{}", 20, "20"},
      {R"({"offset":20})", 20, "40"},
      {R"({"offset":40})", 5, ""},
      {R"({"limit":45})", 45, ""},
      {R"({"limit":44})", 44, "44"},
      {R"({"limit":100})", 45, ""},
      {R"({"limit":10.0})", 10, "10"},
      {R"({"limit":1e1,"offset":2E1})", 10, "30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Parsed page = Ok("list_entries", c.arguments);
    EXPECT_EQ(Ids(page, "entries").size(), c.count);
    EXPECT_EQ(page.Raw("next_offset"), c.next_offset);
  }
  // Offset paging while another process adds: nothing present at the start
  // is missed, and the pages end.
  std::set<std::string> before;
  for (const std::string& id : Ids(Ok("list_entries", R"({"limit":100})"), "entries")) {
    before.insert(id);
  }
  // A set, because an entry added between two pages pushes the older ones back by one, and the
  // next page then begins with an entry already seen. Repeats are fine here; a gap is not.
  std::set<std::string> seen;
  std::string offset = "0";
  // The listing grows by one per page but the offset moves by 20, so the walk ends: 45 entries at
  // offset 0, 46 at 20, and 47 at 40, where the 7 left fit on the page and no next_offset comes.
  for (int page_number = 0; !offset.empty(); ++page_number) {
    // Stops the test at ten pages should next_offset keep coming, instead of looping forever.
    ASSERT_LT(page_number, 10);
    const Parsed page = Ok("list_entries", R"({"offset":)" + offset + "}");
    for (const std::string& id : Ids(page, "entries")) seen.insert(id);
    AddFromCli(R"({"kind":"release","summary":"meanwhile"})", dir_.Join("a"));
    offset = page.Raw("next_offset");
  }
  for (const std::string& id : before) EXPECT_EQ(seen.count(id), 1u) << id;

  // Todos page the same way.
  for (int i = 0; i < 21; ++i) ASSERT_FALSE(Call("todo_add", R"({"title":"t"})").is_error);
  const Parsed todos = Ok("todo_list", "{}");
  EXPECT_EQ(Ids(todos, "todos").size(), 20u);
  EXPECT_EQ(todos.Raw("next_offset"), "20");
  const Parsed rest = Ok("todo_list", R"({"offset":20})");
  EXPECT_EQ(Ids(rest, "todos").size(), 1u);
  EXPECT_EQ(rest.Member("next_offset"), nullptr);
}

TEST_F(ToolPagesTest, PageSizesAndNumbersAreChecked) {
  // The refusals come from different stages. A value that is no integer fails while the arguments
  // are mapped: 1.5, 1e400, and 9.3e18, which is above the int64 maximum of about 9.22e18. A limit
  // of 101 maps well and fails in ApplyReadDefaults. 0.0 is the integer 0, passes both, and meets
  // the command's own check, whose message therefore lacks the word "argument".
  const struct {
    const char* tool;
    const char* arguments;
    const char* message;
  } cases[] = {
      {"list_entries", R"({"limit":101})", "argument limit must be at most 100"},
      {"todo_list", R"({"limit":1000})", "argument limit must be at most 100"},
      {"list_recaps", R"({"limit":101})", "argument limit must be at most 100"},
      {"list_entries", R"({"limit":1.5})", "argument limit must be an integer"},
      {"list_entries", R"({"limit":1e400})", "argument limit must be an integer"},
      {"list_entries", R"({"offset":9.3e18})", "argument offset must be an integer"},
      {"list_entries", R"({"limit":0.0})", "limit must be positive and offset nonnegative"},
      {"list_entries", R"({"details":"some"})",
       "argument details must be full, first_line or none"},
      {"export_entries", R"({"details":true})", "argument details must be a string"},
      {"export_entries", R"({"cursor":"bm9wZQ"})",
       "cursor is not one this server gave: pass the next_cursor of an earlier page"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ToolOutcome outcome = Call(c.tool, c.arguments);
    EXPECT_TRUE(outcome.is_error);
    EXPECT_EQ(outcome.message, c.message);
  }
}

TEST_F(ToolPagesTest, ExportPagesGiveEveryEntryOnceInOrder) {
  // Entries of about 6 KiB, so that a 64 KiB answer, which carries the page
  // once, as its text, holds about ten.
  const std::string details(6000, 'd');
  // The newline inside the raw string is a JSON escape, so each entry has details of two lines,
  // the first of them 6000 bytes long.
  for (int i = 0; i < 40; ++i) {
    AddFromCli(R"({"kind":"decision","summary":"s)" + std::to_string(i) + R"(","details":")" +
                   details + R"(\nsecond line"})",
               dir_.Join("a"));
  }
  // Declared before the session, which is given a reference to it, so that the tool set outlives
  // the session.
  std::unique_ptr<JournalTools> small = Tools(dir_.Join("a"), kMinMaxResultBytes);
  McpSession session(*small, "test");
  for (const std::string format : {"json", "markdown"}) {
    SCOPED_TRACE(format);
    // The expected order is taken from the roomier tool set, without details, so that one page
    // holds it all. It is taken anew for each format, because the json round leaves its
    // "meanwhile" entries behind; hence at least 40 rather than exactly 40.
    const std::vector<std::string> all =
        Ids(Ok("list_entries", R"({"limit":100,"details":"none"})"), "entries");
    ASSERT_GE(all.size(), 40u);
    std::vector<std::string> seen;
    size_t markdown_blocks = 0;
    std::string cursor;
    int pages = 0;
    do {
      // A cursor that made no progress would repeat its page forever; this ends the test instead.
      ASSERT_LT(++pages, 40);
      std::string arguments = R"({"format":")" + format + "\"";
      if (!cursor.empty()) arguments += R"(,"cursor":")" + cursor + "\"";
      arguments += "}";
      // Through the session, so that the whole answer line is measured.
      const std::string line =
          R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"export_entries",)"
          R"("arguments":)" +
          arguments + "}}";
      const std::string answer = session.Handle(line);
      // The answer comes without the newline that ends its line on the wire, and the limit covers
      // that byte too.
      EXPECT_LE(answer.size() + 1, kMinMaxResultBytes);
      const Parsed whole = Parse(answer);
      const JsonValue* result = whole.value.LastMember("result");
      ASSERT_NE(result, nullptr) << answer.substr(0, 300);
      ASSERT_EQ(result->LastMember("isError")->RawText(answer), "false") << answer.substr(0, 300);
      // The page is the text block, and only there.
      EXPECT_EQ(result->LastMember("structuredContent"), nullptr);
      const JsonValue* content = result->LastMember("content");
      ASSERT_EQ(content->items.size(), 1u);
      // The text block is a JSON string that itself holds a JSON object, so the page needs a
      // second parse, on the decoded text.
      const Parsed page = Parse(content->items[0].LastMember("text")->text);
      if (format == std::string("json")) {
        for (const std::string& id : Ids(page, "entries")) seen.push_back(id);
      } else {
        const std::string& markdown = page.Member("markdown")->text;
        // The first heading can open the page with no newline before it; the later ones must
        // follow a newline, so "## " in the middle of a line adds nothing to the count. Starting
        // at `at` + 1 steps past the match just counted.
        for (size_t at = markdown.find("## "); at != std::string::npos;
             at = markdown.find("\n## ", at + 1)) {
          ++markdown_blocks;
        }
      }
      // No next_cursor means the last page; the empty string both ends the loop and, on the first
      // pass, leaves the argument out.
      cursor = page.Member("next_cursor") != nullptr ? page.Member("next_cursor")->text : "";
      // Another process adds meanwhile: the newer entry sorts before the
      // cursor and so is not on a later page.
      AddFromCli(R"({"kind":"release","summary":"meanwhile"})", dir_.Join("a"));
    } while (!cursor.empty());
    // The details alone come to 40 × 6000 = 240,000 bytes, more than three answers of 65,536 can
    // carry, so fewer than four pages would mean lost entries or an answer over the limit.
    EXPECT_GT(pages, 3);
    if (format == std::string("json")) {
      // Comparing the whole lists checks three things at once: the order, that no entry comes
      // twice, and that none of the entries added during the walk slipped in. Markdown is compared
      // by its number of blocks.
      EXPECT_EQ(seen, all);
    } else {
      EXPECT_EQ(markdown_blocks, all.size());
    }
  }
}

TEST_F(ToolPagesTest, DetailsKeepAllTheFirstLineOrNothing) {
  const std::string id =
      AddFromCli(R"({"kind":"decision","summary":"s","details":"first\nsecond"})", dir_.Join("a"));
  // Members are compared as raw JSON text, quotes and escapes included. "first_line" drops the
  // newline along with what follows it, and "none" removes the member rather than leaving it
  // empty.
  const struct {
    const char* details;  // the argument; "" when not given
    const char* member;   // the details member's text; "" when absent
  } cases[] = {
      {"", R"("first\nsecond")"},
      {"full", R"("first\nsecond")"},
      {"first_line", R"("first")"},
      {"none", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.details);
    std::vector<std::string> members;
    // The empty string stands for "argument not given" and adds no member, so the first case tests
    // the default, which must equal "full".
    if (*c.details) members.push_back(std::string(R"("details":")") + c.details + "\"");
    for (const std::string tool : {"list_entries", "export_entries", "show_entry"}) {
      SCOPED_TRACE(tool);
      std::vector<std::string> arguments = members;
      // The export's default format is markdown, which has no "entries" array to look into.
      if (tool == "export_entries") arguments.emplace_back(R"("format":"json")");
      if (tool == "show_entry") arguments.push_back(R"("id":")" + id + "\"");
      const Parsed page = Ok(tool, Object(arguments));
      // show_entry answers with the entry itself, while the other two wrap it in a list. The
      // reference points into `page`, which has to live as long as `entry` is used.
      const JsonValue& entry =
          tool == "show_entry" ? page.value : page.Member("entries")->items.at(0);
      EXPECT_EQ(entry.LastMember("id")->text, id);
      const JsonValue* details = entry.LastMember("details");
      EXPECT_EQ(details == nullptr ? "" : std::string(details->RawText(page.text)), c.member);
    }
  }
  // Markdown shows the first line alone too.
  const std::string markdown =
      Ok("export_entries", R"({"details":"first_line"})").Member("markdown")->text;
  // The call above names no format, so this also shows that markdown is the default.
  EXPECT_NE(markdown.find("first"), std::string::npos);
  EXPECT_EQ(markdown.find("second"), std::string::npos);
}

TEST_F(ToolPagesTest, AnAnswerTooLargeIsAToolErrorAndTheServerGoesOn) {
  std::unique_ptr<JournalTools> small = Tools(dir_.Join("a"), kMinMaxResultBytes);
  McpSession session(*small, "test");
  // The first line is short and the second is 200,000 bytes, over three times the limit. So the
  // entry is too large even as the single one of a page, yet fits easily once cut to its first
  // line.
  const std::string id = AddFromCli(R"({"kind":"decision","summary":"big","details":"short\n)" +
                                        std::string(200000, 'x') + R"("})",
                                    dir_.Join("a"));
  auto call = [&](const std::string& tool, const std::string& arguments) {
    return session.Handle(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":")" +
                          tool + R"(","arguments":)" + arguments + "}}");
  };
  for (const std::string tool : {"list_entries", "export_entries", "show_entry"}) {
    SCOPED_TRACE(tool);
    std::vector<std::string> arguments;
    if (tool == "show_entry") arguments.push_back(R"("id":")" + id + "\"");
    const std::string refused = call(tool, Object(arguments));
    // The refusal must not carry any of the oversized result, or it could itself break the limit.
    EXPECT_LT(refused.size(), 1000u);
    EXPECT_NE(refused.find(R"("isError":true)"), std::string::npos) << refused;
    EXPECT_NE(refused.find("result too large: the answer would be "), std::string::npos) << refused;
    // The advice is what Narrowing builds from the tool's arguments. The text checked stops after
    // the details because the tools differ from there on: one that takes a limit or a search has
    // more ways listed. The quotes appear escaped, since the message is searched inside the JSON
    // line.
    EXPECT_NE(refused.find("more than the 65536 this server sends; ask for less: details "
                           "\\\"first_line\\\" or \\\"none\\\""),
              std::string::npos)
        << refused;
    // Following the advice must work: the same call with this one member added fits, on the same
    // session that has just refused it.
    arguments.emplace_back(R"("details":"first_line")");
    const std::string narrowed = call(tool, Object(arguments));
    EXPECT_NE(narrowed.find(R"("isError":false)"), std::string::npos) << narrowed.substr(0, 300);
  }
}

// Recaps page as entries do, and a recap too long for the answer is refused
// with what narrows a listing and without advice where nothing does.
TEST_F(ToolPagesTest, RecapListingsPageAndALongRecapIsRefused) {
  // One recap a day for 21 days, one more than the default page. Each cites an entry of its own
  // day as its source, so the entry has to be added first.
  for (int day = 1; day <= 21; ++day) {
    const std::string date = "2026-09-" + std::string(day < 10 ? "0" : "") + std::to_string(day);
    const std::string id =
        AddFromCli(R"({"kind":"release","summary":"r","occurred_at":")" + date + R"(T09:00:00Z"})");
    Ok("save_recap", R"({"date":")" + date +
                         R"(","language":"en","model":"m","markdown":"Day.","sources":[")" + id +
                         "\"]}");
  }
  // Recaps are listed newest first, so offset 3 skips the 21st, 20th and 19th, and a limit of 5
  // gives the 18th to the 14th and a next_offset of 8. With since and until, the offset counts
  // within the range: three days match, two are given, and the next page starts at 2.
  const struct {
    std::string arguments;
    std::vector<std::string> dates;  // first and last of the page
    std::string next_offset;         // "" when absent
  } cases[] = {
      {"{}", {"2026-09-21", "2026-09-02"}, "20"},
      {R"({"offset":20})", {"2026-09-01", "2026-09-01"}, ""},
      {R"({"limit":21})", {"2026-09-21", "2026-09-01"}, ""},
      {R"({"limit":5,"offset":3})", {"2026-09-18", "2026-09-14"}, "8"},
      {R"({"since":"2026-09-10","until":"2026-09-12","limit":2})",
       {"2026-09-12", "2026-09-11"},
       "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Parsed page = Ok("list_recaps", c.arguments);
    const JsonValue* recaps = page.Member("recaps");
    ASSERT_NE(recaps, nullptr);
    ASSERT_FALSE(recaps->items.empty());
    EXPECT_EQ(recaps->items.front().LastMember("date")->text, c.dates[0]);
    EXPECT_EQ(recaps->items.back().LastMember("date")->text, c.dates[1]);
    EXPECT_EQ(page.Raw("next_offset"), c.next_offset);
  }

  const std::string id =
      AddFromCli(R"({"kind":"release","summary":"long day","occurred_at":"2026-09-30T09:00:00Z"})");
  // 40,000 bytes would fit the limit of 65,536 once, but these results are sent twice, in the text
  // block and as structured content, and so come to over 80,000. The recap is saved through the
  // roomier tool set; just the reading is done by the small one.
  Ok("save_recap", R"({"date":"2026-09-30","language":"en","model":"m","markdown":")" +
                       std::string(40000, 'w') + R"(","sources":[")" + id + "\"]}");
  std::unique_ptr<JournalTools> small = Tools(dir_.Join("a"), kMinMaxResultBytes);
  McpSession session(*small, "test");
  // Each ending includes the closing quote and brackets of the message, so it proves that nothing
  // follows: show_recap has no argument that would make its answer smaller and gets no advice,
  // while list_recaps gets its limit and nothing else.
  const struct {
    std::string tool;
    std::string arguments;
    std::string ending;  // of the refusal's message
  } refusals[] = {
      {"show_recap", R"({"date":"2026-09-30"})", "65536 this server sends\"}]"},
      {"list_recaps", R"({"limit":1})",
       "65536 this server sends; ask for less: a smaller limit\"}]"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.tool);
    const std::string refused =
        session.Handle(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":")" +
                       r.tool + R"(","arguments":)" + r.arguments + "}}");
    EXPECT_NE(refused.find(R"("isError":true)"), std::string::npos) << refused;
    EXPECT_NE(refused.find("result too large: the answer would be "), std::string::npos) << refused;
    EXPECT_NE(refused.find(r.ending), std::string::npos) << refused;
  }
  // Ending the range the day before the long recap leaves it out, and the session still answers
  // after its two refusals.
  const std::string rest = session.Handle(
      R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"list_recaps",)"
      R"("arguments":{"until":"2026-09-29","limit":3}}})");
  EXPECT_NE(rest.find(R"("isError":false)"), std::string::npos) << rest;
}

// daily_recap is cut to the server's answer size, counted on the whole
// answer line however much its details grow when escaped: every entry and
// ID stays, the long details are cut with a note, short ones stay whole. A
// day that cannot fit with every detail cut is an error that says so.
TEST_F(ToolPagesTest, TheRecapPromptFitsTheServersAnswerSize) {
  // Three entries of each kind are far over 65,536 bytes. The second case decodes to 45,000
  // characters an entry and is 90,000 once escaped again; the third grows from 20,000 to 120,000,
  // so a cut counted on the plain text would overshoot. The fourth has characters of two and three
  // bytes in UTF-8, 40,000 bytes an entry.
  const struct {
    std::string date;
    std::string details;  // as a JSON string's contents
    int copies;
  } cases[] = {
      {"2026-10-20", "a", 50000},
      {"2026-10-21", R"(\"\\\n)", 15000},  // each byte escaped in two
      {"2026-10-22", R"(\u0001)", 20000},  // each byte escaped in six
      {"2026-10-23", R"(\u00e9\u6f22)", 8000},
      {"2026-10-19", "`", 30000},  // fenced by a longer run of backticks
  };
  std::unique_ptr<JournalTools> small = Tools(dir_.Join("a"), kMinMaxResultBytes);
  McpSession session(*small, "test");
  auto get = [&](const std::string& date) {
    return session.Handle(
        R"({"jsonrpc":"2.0","id":3,"method":"prompts/get","params":{"name":"daily_recap",)"
        R"("arguments":{"date":")" +
        date + R"("}}})");
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    // Repeated as JSON escapes, not as the characters they stand for: the text goes straight into
    // the add's JSON input, which decodes it.
    std::string details;
    for (int i = 0; i < c.copies; ++i) details += c.details;
    std::vector<std::string> ids;
    // Hours from 10 to 12 have two digits, so the timestamps need no padding.
    for (int hour = 10; hour < 13; ++hour) {
      ids.push_back(AddFromCli(R"({"kind":"decision","summary":"long","occurred_at":")" + c.date +
                               "T" + std::to_string(hour) + R"(:00:00Z","details":")" + details +
                               R"("})"));
    }
    // Details are cut longest first, so this short text must come through untouched beside the
    // three long ones.
    ids.push_back(AddFromCli(R"({"kind":"milestone","summary":"short","occurred_at":")" + c.date +
                             R"(T14:00:00Z","details":"kept whole"})"));
    const std::string answer = get(c.date);
    EXPECT_LE(answer.size() + 1, kMinMaxResultBytes);
    const Parsed parsed = Parse(answer);
    const JsonValue* result = parsed.Member("result");
    ASSERT_NE(result, nullptr) << answer.substr(0, 500);
    // This is the decoded prompt text, so the searches below use plain quotes and need no JSON
    // escaping. It refers into `parsed`.
    const std::string& text =
        result->LastMember("messages")->items.at(0).LastMember("content")->LastMember("text")->text;
    for (const std::string& id : ids) {
      EXPECT_NE(text.find("### " + id), std::string::npos) << id;
      EXPECT_NE(text.find("\"" + id + "\""), std::string::npos) << id;  // in the sources
    }
    EXPECT_NE(text.find("kept whole"), std::string::npos);
    EXPECT_NE(text.find("(Details cut to fit: the first "), std::string::npos);
    EXPECT_NE(text.find("save_recap"), std::string::npos);
  }

  // Details are the one thing the prompt may cut, so a summary of 70,000 bytes alone cannot be
  // made to fit 65,536. DailyRecapPrompt then hands the day over whole, and the session refuses
  // it.
  AddFromCli(R"({"kind":"milestone","summary":")" + std::string(70000, 's') +
             R"(","occurred_at":"2026-10-24T10:00:00Z"})");
  const std::string refused = get("2026-10-24");
  EXPECT_LT(refused.size(), 1000u);
  // A prompt has no isError result as a tool has, so the refusal is a JSON-RPC error; -32603 is
  // that protocol's code for an internal error.
  EXPECT_NE(refused.find(R"("code":-32603,"message":"result too large: the answer would be )"),
            std::string::npos)
      << refused;
  EXPECT_NE(refused.find("more than the 65536 this server sends; the day's entries do not fit "
                         "even with every detail cut; ask for less: one project\"}"),
            std::string::npos)
      << refused;
}

TEST_F(ToolPagesTest, ReadsStayInTheServersProjectUnlessWidened) {
  // One entry each in a, in b and in no project at all, so that each scope of a read gives a
  // different set.
  const std::string in_a = AddFromCli(R"({"kind":"decision","summary":"in a"})", dir_.Join("a"));
  const std::string in_b = AddFromCli(R"({"kind":"decision","summary":"in b"})", dir_.Join("b"));
  const std::string in_none = AddFromCli(R"({"kind":"decision","summary":"none","project":""})");
  ASSERT_FALSE(Call("todo_add", R"({"title":"todo in a"})").is_error);
  // A second tool set on the same journal but rooted in b: what it adds and lists by default
  // follows its root, not the journal.
  std::unique_ptr<JournalTools> in_b_tools = Tools(dir_.Join("b"));
  ASSERT_FALSE(CallOn(*in_b_tools, "todo_add", R"({"title":"todo in b"})").is_error);

  // Relative projects resolve against the server's root, so "." is a and "../b" is its neighbour.
  // all_projects given as false is the same as not giving it, and the server's project still
  // applies.
  const struct {
    const char* arguments;
    std::vector<std::string> ids;
  } cases[] = {
      {"{}", {in_a}},
      {R"({"project":"."})", {in_a}},
      {R"({"project":"../b"})", {in_b}},
      {R"({"no_project":true})", {in_none}},
      {R"({"all_projects":false})", {in_a}},
      {R"({"all_projects":true})", {in_none, in_b, in_a}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    std::vector<std::string> want = c.ids;
    std::vector<std::string> listed = Ids(Ok("list_entries", c.arguments), "entries");
    std::vector<std::string> exported =
        Ids(Ok("export_entries", With(R"("format":"json")", c.arguments)), "entries");
    // The scope is what matters here, so both sides are sorted and compared regardless of the
    // order in which the entries were listed.
    std::sort(want.begin(), want.end());
    std::sort(listed.begin(), listed.end());
    std::sort(exported.begin(), exported.end());
    EXPECT_EQ(listed, want);
    EXPECT_EQ(exported, want);
  }
  auto titles = [&](JournalTools& tools, const std::string& arguments) {
    std::vector<std::string> out;
    const Parsed page = Parse(CallOn(tools, "todo_list", arguments).structured);
    for (const JsonValue& todo : page.Member("todos")->items) {
      out.push_back(todo.LastMember("title")->text);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(titles(*tools_, "{}"), std::vector<std::string>{"todo in a"});
  EXPECT_EQ(titles(*in_b_tools, "{}"), std::vector<std::string>{"todo in b"});
  EXPECT_EQ(titles(*tools_, R"({"all_projects":true})"),
            (std::vector<std::string>{"todo in a", "todo in b"}));
  for (const char* tool : {"list_entries", "export_entries", "todo_list"}) {
    for (const char* arguments :
         {R"({"all_projects":true,"project":"."})", R"({"all_projects":true,"no_project":true})"}) {
      SCOPED_TRACE(std::string(tool) + " " + arguments);
      EXPECT_EQ(Call(tool, arguments).message,
                "all_projects cannot be combined with project or no_project");
    }
  }
}

TEST_F(ToolPagesTest, ARefusedRetryNamesTheStoredEntryAndWhatDiffers) {
  // The event_key makes an add repeatable: the first call stores the entry, and a later one with
  // the same key is compared with what is stored.
  const Parsed added =
      Ok("add_entry", R"({"kind":"release","summary":"a","tags":["x"],"event_key":"k"})");
  const std::string id = added.Member("id")->text;
  const ToolOutcome refused =
      Call("add_entry", R"({"kind":"release","summary":"b","tags":["y"],"event_key":"k"})");
  ASSERT_TRUE(refused.is_error);
  // The message lists the differing fields in the order the conflict gives them. The kind is equal
  // in both calls and so is not named.
  EXPECT_EQ(refused.message, "event_key already exists with different content (stored entry " + id +
                                 "; differs in: tags, summary)");
  // The structured result carries the bare error without the bracketed part, since the ID and the
  // fields have members of their own there.
  EXPECT_EQ(refused.structured,
            R"({"differing":["tags","summary"],"error":"event_key already exists with different )"
            R"(content","id":")" +
                id + R"("})");
  // The same content is still the stored entry.
  EXPECT_EQ(
      Ok("add_entry", R"({"kind":"release","summary":"a","tags":["x"],"event_key":"k"})").text,
      R"({"id":")" + id + R"(","status":"existing"})");
}

TEST_F(ToolPagesTest, ErrorsNameTheToolsArgumentsNotFlags) {
  const struct {
    const char* tool;
    const char* message;
    const char* named;
  } cases[] = {
      {"export_entries", "--date cannot be combined with --since or --until",
       "date cannot be combined with since or until"},
      {"todo_update", "--clear-tags and --tag are mutually exclusive",
       "clear_tags and tags are mutually exclusive"},
      {"list_entries", "--project and --no-project are mutually exclusive",
       "project and no_project are mutually exclusive"},
      {"list_entries", "--tag and --untagged are mutually exclusive",
       "tag and untagged are mutually exclusive"},
      {"backup", "--output is required", "output is required"},
      // Only whole flags of the tool: text that only looks like one stays.
      {"show_entry", "entry not found: --tag", "entry not found: --tag"},
      {"list_entries", "x--tag and --tagged", "x--tag and --tagged"},
      {"list_entries", "limit must be positive and offset nonnegative",
       "limit must be positive and offset nonnegative"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // The row is dereferenced unchecked, so each tool named in the table must exist.
    EXPECT_EQ(ArgumentNamesIn(*FindToolRow(c.tool), c.message), c.named);
  }
  // Through a call.
  EXPECT_EQ(Call("todo_update", R"({"id":"X","tags":["a"],"clear_tags":true})").message,
            "clear_tags and tags are mutually exclusive");
}

// Every text a model reads about a tool speaks of that tool: the reading
// tools say whose project they read, todo tools never speak of entries, and
// a new todo's fields are not described as changes.
TEST_F(ToolPagesTest, EveryDescriptionFitsItsTool) {
  // Words are matched as plain substrings, case included. "entries" and "entry" are listed apart
  // because neither contains the other.
  const struct {
    const char* tool;
    std::vector<std::string> says;
    std::vector<std::string> never;
  } cases[] = {
      {"add_entry", {"event_key", "retry", "server's project"}, {"idempotent"}},
      {"list_entries", {"next_offset", "server's project", "all_projects", "first_line"}, {}},
      {"show_entry", {"ID"}, {"project"}},
      {"export_entries", {"next_cursor", "server's project", "all_projects"}, {"without paging"}},
      {"backup", {"snapshot"}, {}},
      {"todo_add", {"todo"}, {"entries", "entry", "[] removes", "clears"}},
      {"todo_update", {"todo", "clear_tags"}, {"entries", "entry"}},
      {"todo_done", {"todo"}, {"entries"}},
      {"todo_reopen", {"todo"}, {"entries", "entry"}},
      {"todo_show", {"todo"}, {"entries", "entry"}},
      {"todo_list", {"next_offset", "server's project", "all_projects"}, {"entries", "entry"}},
      {"save_recap", {"recap", "sources", "daily_recap"}, {"idempotent"}},
      {"show_recap", {"recap", "date", "list_recaps", "daily_recap"}, {"entries"}},
      {"list_recaps", {"recaps", "next_offset", "show_recap"}, {"entries"}},
      {"journal_info", {"project", "journal"}, {}},
  };
  // Ties the table to the tool set: a tool added or removed has to be reflected here before the
  // test passes again.
  ASSERT_EQ(std::size(cases), tools_->Tools().size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    const ToolSpec* found = nullptr;
    for (const ToolSpec& tool : tools_->Tools()) {
      // Tools are looked up by name, so the order of the table above does not matter.
      if (tool.name == c.tool) found = &tool;
    }
    ASSERT_NE(found, nullptr);
    // The description and the schema's descriptions together.
    const std::string text = found->description + " " + found->input_schema;
    for (const std::string& word : c.says) EXPECT_NE(text.find(word), std::string::npos) << word;
    for (const std::string& word : c.never) EXPECT_EQ(text.find(word), std::string::npos) << word;
  }
  // Only the keyed add is safe to repeat, so add_entry claims no idempotence.
  EXPECT_FALSE(tools_->Tools()[0].idempotent);
  // The instructions cover the server as a whole, so they must mention both ways of paging, the
  // widening of a read, and the tools and the prompt that deal with recaps.
  const std::string_view instructions = tools_->Instructions();
  for (const char* word : {"next_offset", "next_cursor", "all_projects", "journal_info",
                           "daily_recap", "save_recap", "show_recap", "list_recaps"}) {
    EXPECT_NE(instructions.find(word), std::string_view::npos) << word;
  }
}

TEST_F(ToolPagesTest, JournalInfoNamesTheJournalAndTheServersProject) {
  const Parsed info = Ok("journal_info", "{}");
  EXPECT_EQ(info.Raw("backend"), R"("sqlite")");
  EXPECT_EQ(info.Member("journal")->text, db_);
  EXPECT_EQ(info.Member("project")->text, dir_.Join("a"));
  // This set is not a remote one, so its projects are directories; journal_info says so, and the
  // project it names is the root given to Create.
  EXPECT_EQ(info.Raw("projects"), R"("path")");
  EXPECT_FALSE(info.Member("version")->text.empty());
  EXPECT_EQ(info.Member("warning"), nullptr);
  // The tool offers no project argument, even though the command behind it can be handed one
  // internally; the call is refused instead of the argument being ignored.
  EXPECT_EQ(Call("journal_info", R"({"project":"."})").message, "unknown argument project");

  // Two roots that make poor projects: the file system's root and a directory that does not exist.
  // The server must still start with either, since Tools() expects Create to succeed.
  for (const std::string& root : {std::string("/"), dir_.Join("missing")}) {
    SCOPED_TRACE(root);
    std::unique_ptr<JournalTools> poor = Tools(root);
    const ToolOutcome outcome = CallOn(*poor, "journal_info", "{}");
    // Failing is accepted for the missing directory alone; for "/" the call has to succeed and
    // carry a warning.
    if (outcome.is_error) {
      // A missing root cannot even be resolved into a project.
      EXPECT_NE(root, "/") << outcome.message;
      continue;
    }
    const Parsed described = Parse(outcome.structured);
    ASSERT_NE(described.Member("warning"), nullptr) << outcome.structured;
    EXPECT_TRUE(described.Member("warning")->text.starts_with("project root "));
  }
}

}  // namespace
}  // namespace jot::mcp
