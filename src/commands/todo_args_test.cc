#include "commands/todo_args.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "absl/strings/str_join.h"
#include "base/flags.h"
#include "base/status.h"
#include "base/stream.h"
#include "commands/json_input.h"

namespace jot::commands {
namespace {

using Args = std::vector<std::string>;

// The flags of `todo update`, which has every kind: text, repeatable text
// and boolean.
class TodoArgsTest : public ::testing::Test {
 protected:
  TodoArgsTest() : set_("todo update", &err_) {
    set_.String("db", &text_, "", "SQLite path");
    set_.String("title", &text_, "", "todo title");
    set_.List("tag", &list_, "tag (repeatable)");
    set_.Bool("clear-tags", &flag_, "remove all tags");
    set_.Bool("no-project", &flag_, "no project source");
  }

  base::StringOutput err_;
  base::FlagSet set_;
  std::string text_;
  std::vector<std::string> list_;
  bool flag_ = false;
};

TEST_F(TodoArgsTest, MovesFlagsBeforeThePositionalArguments) {
  const struct {
    Args in, out;
  } cases[] = {
      {{}, {"--"}},
      {{"ID"}, {"--", "ID"}},
      {{"--db", "x", "ID"}, {"--db", "x", "--", "ID"}},
      {{"ID", "--db", "x"}, {"--db", "x", "--", "ID"}},
      {{"--tag", "b", "Groceries", "--tag", "a"}, {"--tag", "b", "--tag", "a", "--", "Groceries"}},
      {{"a", "-db", "x", "b"}, {"-db", "x", "--", "a", "b"}},
      // Empty words and a lone dash are positional.
      {{"", "-", "--db=x"}, {"--db=x", "--", "", "-"}},
      // After "--" everything is positional, and the "--" itself goes.
      {{"--", "--later"}, {"--", "--later"}},
      {{"ID", "--", "--db", "x"}, {"--", "ID", "--db", "x"}},
      {{"--db", "x", "--", "--"}, {"--db", "x", "--", "--"}},
      // Boolean flags never take the next word.
      {{"X", "--no-project", "false"}, {"--no-project", "--", "X", "false"}},
      {{"--clear-tags", "ID"}, {"--clear-tags", "--", "ID"}},
      {{"--no-project=false", "X"}, {"--no-project=false", "--", "X"}},
      // Nor do undefined names (help among them) or attached values.
      {{"--bogus", "X"}, {"--bogus", "--", "X"}},
      {{"-h", "X"}, {"-h", "--", "X"}},
      {{"--help", "X"}, {"--help", "--", "X"}},
      {{"--title=a", "X"}, {"--title=a", "--", "X"}},
      {{"--title=", "X"}, {"--title=", "--", "X"}},
      // A value is taken whatever it looks like.
      {{"--title", "--", "X"}, {"--title", "--", "--", "X"}},
      {{"--title", "--no-project", "X"}, {"--title", "--no-project", "--", "X"}},
      {{"--tag", "-x", "ID"}, {"--tag", "-x", "--", "ID"}},
      {{"--title", ""}, {"--title", "", "--"}},
      // Any number of leading dashes names the flag; the parser judges them.
      {{"---title", "X"}, {"---title", "X", "--"}},
      // A value flag at the end has nothing to take, and must not take the
      // separator: the parser then reports the missing value.
      {{"ID", "--title"}, {"--title"}},
      {{"--tag", "a", "ID", "--db"}, {"--tag", "a", "--db"}},
      {{"--title"}, {"--title"}},
      {{"--", "--title"}, {"--", "--title"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("args: [" + absl::StrJoin(c.in, "|") + "]");
    EXPECT_EQ(TodoArgs(set_, c.in), c.out);
  }
}

struct DecodeCase {
  std::string input;
  std::string message;  // empty: success
  journal::TodoPatch patch{};
};

TEST(DecodeTodoTest, ReadsOneObject) {
  const DecodeCase cases[] = {
      {"{}", ""},
      {" \n\t{}\n \r\n", ""},
      {"{\"title\":\"T\",\"details\":\"\",\"project\":\"\",\"tags\":[]}",
       "",
       {.title = "T", .details = "", .project = "", .tags = std::vector<std::string>{}}},
      {"{\"title\":null,\"details\":null,\"project\":null,\"tags\":null}", ""},
      {"{\"TITLE\":\"a\",\"Tags\":[\"x\",null]}",
       "",
       {.title = "a", .tags = std::vector<std::string>{"x", ""}}},
      {"{\"title\":\"a\",\"title\":\"b\"}", "", {.title = "b"}},
      {"{\"title\":\"a\",\"title\":null}", ""},
      {"", "expected one JSON object"},
      {" \n ", "expected one JSON object"},
      {"[{}]", "expected one JSON object"},
      {"null", "expected one JSON object"},
      {"\xEF\xBB\xBF{}", "expected one JSON object"},
      {"{} {}", "expected one JSON object"},
      {"{}x", "expected one JSON object"},
      {"{}]", "expected one JSON object"},
      {"{\"id\":\"X\"}", "json: unknown field \"id\""},
      {"{\"sourceRef\":1}", "json: unknown field \"sourceRef\""},
      {"{\"title\":\"a\"", "unexpected EOF"},
      // A member error is found before the trailing text is looked at.
      {"{\"id\":1} {}", "json: unknown field \"id\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("input: " + c.input);
    base::StringInput in(c.input);
    journal::TodoPatch patch;
    const absl::Status s = DecodeTodo(in, &patch);
    EXPECT_EQ(std::string(base::Message(s)), c.message);
    if (!s.ok()) continue;
    EXPECT_EQ(patch.title, c.patch.title);
    EXPECT_EQ(patch.details, c.patch.details);
    EXPECT_EQ(patch.project, c.patch.project);
    EXPECT_EQ(patch.tags, c.patch.tags);
  }
}

TEST(DecodeTodoTest, TypeErrorsUseTheReadersWords) {
  for (const std::string input : {"{\"title\":1}", "{\"tags\":\"a\"}", "{\"tags\":[1]}", "{,}"}) {
    base::StringInput in(input);
    journal::TodoPatch patch;
    const absl::Status s = DecodeTodo(in, &patch);
    EXPECT_FALSE(s.ok()) << input;
    EXPECT_NE(base::Message(s), "expected one JSON object") << input;
  }
}

// Unicode white space passes the object check, but the reader, which knows
// only JSON white space, then refuses it.
TEST(DecodeTodoTest, UnicodeSpaceBeforeTheObjectReachesTheReader) {
  base::StringInput in("\u00a0{}");
  journal::TodoPatch patch;
  const absl::Status s = DecodeTodo(in, &patch);
  EXPECT_FALSE(s.ok());
  EXPECT_NE(base::Message(s), "expected one JSON object");
}

TEST(DecodeTodoTest, InputIsCappedAtOneMebibyte) {
  // A string member padded so that the whole object is exactly the size.
  const auto object = [](size_t size) {
    const std::string head = "{\"details\":\"";
    const std::string tail = "\"}";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
  };
  {
    base::StringInput in(object(kMaxJsonInput));
    journal::TodoPatch patch;
    const absl::Status s = DecodeTodo(in, &patch);
    ASSERT_TRUE(s.ok()) << base::Message(s);
    EXPECT_EQ(patch.details->size(), kMaxJsonInput - 14);
  }
  {
    base::StringInput in(object(kMaxJsonInput + 1));
    journal::TodoPatch patch;
    EXPECT_EQ(base::Message(DecodeTodo(in, &patch)), "JSON input exceeds 1 MiB");
  }
}

}  // namespace
}  // namespace jot::commands
