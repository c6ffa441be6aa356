/*
 * Checks both sides of the budget: costly texts must come out as the escaped plain-text block, and
 * ordinary ones exactly as AppendMarkdownHtml renders them. Small helpers build the inputs by
 * repetition, and three more give the actual output and the two outputs it is compared with. The
 * first two tests call the measuring and appending functions directly. The last two send a costly
 * text through MarkdownRenderer and through a whole ReportPage, to show that these paths keep the
 * budget too.
 */
#include "report/markdown_budget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/stream.h"
#include "base/utf8.h"
#include "report/html_text.h"
#include "report/markdown.h"
#include "report/page.h"

namespace jot::report {
namespace {

// Exactly `size` bytes of copies of `unit`, the last of which may be cut short: 64 KiB of the
// nine-byte "<![CDATA[" is 7281 whole copies and seven bytes of another. The unit must not be
// empty, or the loop would not end.
std::string Repeat(std::string_view unit, size_t size) {
  std::string text;
  while (text.size() < size) text.append(unit);
  text.resize(size);
  return text;
}

std::string Details(std::string_view markdown) {
  std::string html;
  AppendDetailsMarkdown(&html, markdown);
  return html;
}

std::string Markdown(std::string_view markdown) {
  std::string html;
  AppendMarkdownHtml(&html, markdown);
  return html;
}

// Spells out the fallback's markup by hand, so that a change to the class names, the order or the
// line breaks in AppendDetailsMarkdown shows up as a failure.
std::string Plain(std::string_view markdown) {
  std::string html =
      "<p class=\"note\">" + std::string(kPlainTextNote) + "</p>\n<pre class=\"plain\">";
  AppendHtmlText(&html, markdown);
  return html + "</pre>\n";
}

// A header of `columns` cells and its delimiter row, then `rows` rows of
// one cell each.
std::string TableFill(size_t columns, size_t rows) {
  // Each unit is two bytes, so 2 * columns bytes are `columns` whole cells and the pipe added
  // after them closes the line. With 2000 columns and 4000 rows, each row lacks 1999 cells, which
  // makes 7,996,000 cells of padding.
  std::string text = Repeat("|a", 2 * columns) + "|\n" + Repeat("|-", 2 * columns) + "|\n";
  for (size_t i = 0; i < rows; ++i) text.append("x\n");
  return text;
}

// No row is shorter than the header here, so nothing is padded. The cost lies in the length of the
// lines: 16000 columns put 16001 pipes on each, about 256 million when squared.
std::string WideRow(size_t columns) {
  return Repeat("|a", 2 * columns) + "|\n" + Repeat("|-", 2 * columns) + "|\n" +
         Repeat("|b", 2 * columns) + "|\n";
}

// A list item per line, each indented two columns more than the one before.
std::string Staircase(size_t depth) {
  std::string text;
  // Line i takes 2 * i + 4 bytes, so the text itself grows with the square of the depth: 600
  // levels are 361,800 bytes.
  for (size_t i = 0; i < depth; ++i) text.append(std::string(2 * i, ' ') + "- a\n");
  return text;
}

std::string NormalTable(size_t columns, size_t rows) {
  std::string text;
  // Two rows more than asked for: row 0 is the header and row 1 the delimiter. The other cells are
  // numbered across the table, so with 8 columns the first body row starts at c16.
  for (size_t row = 0; row < rows + 2; ++row) {
    for (size_t column = 0; column < columns; ++column) {
      text.append(row == 1 ? "|:---" : "| c" + std::to_string(row * columns + column) + " ");
    }
    text.append("|\n");
  }
  return text;
}

// Markdown as people write it, with a little of everything.
std::string Ordinary(size_t size) {
  // The cut may fall inside a link, a fence or a table, which the renderer has to take as well.
  // The sample is ASCII, so no character is split.
  return Repeat(
      "## Release notes\n\nThe *parser* keeps **every** line; see [the change]"
      "(https://example.com/c/1) and `jotline export`.\n\n- item with `code`\n- second\n"
      "  - nested\n\n1. one\n2. two\n\n> quoted\n> twice\n\n```\nmake build\n```\n\n"
      "| name | value |\n|:---|---:|\n| a | 1 |\n| b |\n\n<!-- a comment --> and <?php ?>\n\n"
      "Prose with https://example.org and ![logo](data:image/png;base64,AAAA).\n\n",
      size);
}

// Most cases aim at one kind of cost, and some stay modest in one measure to reach another: 250
// quote levels followed by 200,000 short lines count for about 50 million steps of nesting.
TEST(MarkdownBudgetTest, CostlyTextsAreShownAsPlainText) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      // 20 KB that would pad to eight million cells.
      {"table fill", TableFill(2000, 4000)},
      {"wide one-row table", WideRow(16000)},
      {"![[]()", Repeat("![[]()", 64 * 1024)},
      {"<?", "x " + Repeat("<?", 64 * 1024)},
      {"<!A ", "x " + Repeat("<!A ", 64 * 1024)},
      {"<![CDATA[", "x " + Repeat("<![CDATA[", 64 * 1024)},
      {"nested blockquote", std::string(8000, '>') + " a\n" + Repeat("b\n", 16000)},
      {"nested lists", Repeat("- ", 16000) + "a\n" + Repeat("b\n", 16000)},
      {"lists nested by indentation", Staircase(600) + Repeat("b\n", 200000)},
      {"nested too deep", std::string(300, '>') + " a"},
      // A megabyte of page per hundred bytes of text: the page would
      // outgrow what the renderer can hold.
      {"references repeated", "[a]: /" + std::string(100000, 'x') + "\n\n" + Repeat("[a]", 300000)},
      {"too large", Ordinary(kMaxMarkdownBytes + 1)},
      // Carriage returns end lines as line feeds do.
      {"table fill, CR",
       Repeat("|a", 200) + "|\r" + Repeat("|-", 200) + "|\r" + Repeat("x\r", 400000)},
      {"nested blockquote, CR", std::string(250, '>') + " a\r" + Repeat("b\r", 200000)},
  };
  for (const auto& c : cases) {
    // The measurement is checked apart from the output, so that a failure tells a wrong estimate
    // from a wrong fallback.
    EXPECT_FALSE(WithinMarkdownBudget(MeasureMarkdown(c.text))) << c.name;
    const std::string html = Details(c.text);
    // Compared inside EXPECT_TRUE, so that a failure prints the case's name and not two texts of
    // up to megabytes.
    EXPECT_TRUE(html == Plain(c.text)) << c.name;
    // The factor of six leaves room for escaping, and the 200 bytes hold the note and its tags.
    EXPECT_LT(html.size(), 6 * c.text.size() + 200) << c.name;
  }
}

TEST(MarkdownBudgetTest, WrittenMarkdownRendersAsBefore) {
  std::string code_block = "```json\n";
  // Inside a fence brackets are mere text, so sixty thousand pairs of them must not push the block
  // past the budget.
  for (int i = 0; i < 20000; ++i) code_block.append("[[" + std::to_string(i) + "], [1]],\n");
  code_block.append("```\n");
  std::string definitions;
  for (int i = 0; i < 200; ++i) {
    // Two hundred definitions of some 70 bytes, which the lines below use in turn, 25 lines to
    // each. At about 15,000 closing brackets the header's bound comes to roughly a million
    // repeated bytes, which has to pass.
    definitions.append("[a" + std::to_string(i) + "]: /" + std::string(60, 'x') + " \"t\"\n");
  }
  // The blank line sets the definitions apart from the paragraph that uses them.
  definitions.append("\n");
  for (int i = 0; i < 5000; ++i) {
    const std::string label = std::to_string(i % 200);
    definitions.append("see [a" + label + "] and [text][a" + label + "].\n");
  }
  std::string many_links;
  for (int i = 0; i < 500; ++i) many_links.append("[link " + std::to_string(i) + "](/x) ");
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"a sentence", "Chose *SQLite* over `files`."},
      {"a normal table", NormalTable(8, 50)},
      {"a table with CR LF", "| a | b |\r\n|---|---|\r\n| 1 | 2 |\r\n\r\nafter\r\n"},
      {"a wide table", NormalTable(60, 20)},
      {"a long table", NormalTable(12, 5000)},
      {"rows shorter than the header", "| a | b | c |\n|---|---|---|\n| 1 |\n| 2 | 3 |\n"},
      {"ordinary Markdown, 1 MiB", Ordinary(1 << 20)},
      {"a code block of brackets", code_block},
      {"one paragraph of links", many_links},
      {"references", "[a]: /x\n\n" + Repeat("[a] [b] ", 20000)},
      {"many definitions, used often", definitions},
      {"html", "<div>\n<p>x</p>\n</div>\n\n" + Repeat("a <!-- c --> <?x?> <![CDATA[y]]> ", 400)},
      {"nesting", "> - 1. > quoted\n>   lazy\n" + Repeat("> > > > deep\n", 2000)},
      {"indented lists", Staircase(8) + Repeat("    code\n", 2000) + Ordinary(100000)},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(WithinMarkdownBudget(MeasureMarkdown(c.text))) << c.name;
    EXPECT_TRUE(Details(c.text) == Markdown(c.text)) << c.name;
  }
  // An empty text gives nothing at all, not even an empty element.
  EXPECT_EQ(Details(""), "");
}

// A batch that mixes a cheap text with a costly one: each is judged by itself and keeps its place
// in the batch that comes back.
TEST(MarkdownBudgetTest, RendererThreadKeepsTheBudget) {
  const std::string costly = TableFill(2000, 4000);
  MarkdownRenderer renderer;
  TextBatch texts = renderer.Empty();
  texts.Add("*fine*");
  texts.Add(costly);
  renderer.Submit(std::move(texts));
  TextBatch html = renderer.Next();
  ASSERT_EQ(html.size(), 2u);
  EXPECT_EQ(html[0], Markdown("*fine*"));
  EXPECT_TRUE(html[1] == Plain(costly));
}

// A journal holding one costly entry and one costly todo makes a page of
// about the size of their text, not one of hundreds of megabytes.
TEST(MarkdownBudgetTest, PageOfCostlyDetailsStaysSmall) {
  // The tail adds markup, characters that need escaping and a byte that is not UTF-8, so that the
  // checks below also cover what the fallback does with them.
  const std::string details = TableFill(2000, 4000) + "<script>&'\"\xff";
  ReportScope scope;
  scope.zone = journal::Zone::Fixed("+00:00", 0);
  scope.version = "9.9.9";
  ReportPage page(std::move(scope));
  journal::Entry entry;
  entry.id = "A";
  entry.occurred_at = "2026-10-18T20:00:00.000000000Z";
  entry.kind = "milestone";
  entry.summary = "costly";
  entry.details = details;
  ASSERT_TRUE(page.AddEntry(entry).ok());
  journal::Todo todo;
  todo.id = "T";
  todo.title = "costly todo";
  todo.created_at = "2026-10-18T20:00:00.000000000Z";
  todo.details = details;
  page.AddTodo(todo);
  EXPECT_TRUE(page.Finish().ok());
  base::StringOutput out;
  ASSERT_TRUE(page.WriteTo(out).ok());
  const std::string& html = out.str();
  EXPECT_TRUE(base::IsValidUtf8(html));
  EXPECT_LT(html.size(), 2 * 2 * details.size() + 64 * 1024);
  const std::string plain = Plain(details);
  const size_t first = html.find(plain);
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(html.find(plain, first + 1), std::string::npos);  // the todo's too
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_EQ(html.find("<td>"), std::string::npos);
}

}  // namespace
}  // namespace jot::report
