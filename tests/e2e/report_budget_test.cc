// The report of a journal whose details would cost the Markdown renderer
// far more than their size: the page shows them as plain text and stays
// about as large as they are, for an entry and for an open todo alike.
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace jot::testing {
namespace {

class ReportBudgetTest : public JotlineTest {};

// 20 KB: a header of 2,000 columns and 4,000 one-cell rows, which the
// renderer would pad to eight million cells.
std::string TableFill() {
  std::string text;
  for (int i = 0; i < 2000; ++i) text.append("|a");
  text.append("|\n");
  for (int i = 0; i < 2000; ++i) text.append("|-");
  text.append("|\n");
  for (int i = 0; i < 4000; ++i) text.append("x\n");
  return text;
}

// The text as a JSON string: it holds no quote, backslash or control
// character other than line feeds.
std::string JsonText(const std::string& text) {
  std::string json = "\"";
  for (char c : text) json.append(c == '\n' ? "\\n" : std::string(1, c));
  return json + "\"";
}

TEST_F(ReportBudgetTest, CostlyDetailsAreShownAsPlainText) {
  const std::string details = TableFill();
  MustCreate({"add", "--no-project"},
             R"({"kind":"milestone","summary":"Costly","details":)" + JsonText(details) + "}");
  MustCreate({"todo", "add", "--json", "-"},
             R"({"title":"Costly todo","details":)" + JsonText(details) + "}");
  MustCreate({"add", "--no-project"},
             R"({"kind":"decision","summary":"Fine","details":"| a | b |\n|---|---|\n| 1 |"})");

  const CommandResult r = Jot({"report"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string note =
      "<p class=\"note\">Shown as plain text: too large or too complex to render as "
      "Markdown.</p>\n<pre class=\"plain\">" +
      details + "</pre>";
  const size_t first = r.out.find(note);
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(r.out.find(note, first + 1), std::string::npos);  // the todo's
  // The small table beside them is rendered, its short row padded.
  EXPECT_NE(r.out.find("<td>1</td>\n<td></td>"), std::string::npos);
  EXPECT_LT(r.out.size(), 2 * 2 * details.size() + 100 * 1024);
}

}  // namespace
}  // namespace jot::testing
