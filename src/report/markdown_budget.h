// What a report lets the Markdown renderer spend on one text. cmark-gfm is
// linear in most of what it reads, but not in all of it: a table pads every
// row to its header's width, a long table row, a bracket stack that every
// link walks, raw HTML that never closes and deep block nesting cost it the
// square of their size. Any writer of a journal can store such a text, and
// the page of everyone who reads that journal would pay for it. So each
// text is first measured by a linear scan that over-estimates those costs,
// and a text past its budget is shown as escaped preformatted text under a
// short note instead of being rendered. The budgets are far above what
// written Markdown needs, so that it renders as it always has.
#ifndef JOTLINE_REPORT_MARKDOWN_BUDGET_H_
#define JOTLINE_REPORT_MARKDOWN_BUDGET_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace jot::report {

// The largest text rendered as Markdown: as much as a command takes in
// (its JSON input is at most 1 MiB), so that whatever was added through
// jotline renders. The renderer's tree of a text is some fifty times its
// size, and the page's peak memory is that of its largest text.
inline constexpr size_t kMaxMarkdownBytes = size_t{1} << 20;

// The note above a text shown as plain text.
inline constexpr std::string_view kPlainTextNote =
    "Shown as plain text: too large or too complex to render as Markdown.";

// Upper bounds of what rendering a text would cost beyond its size.
struct MarkdownCost {
  size_t bytes = 0;
  // Table cells the renderer would add to rows shorter than their header.
  uint64_t padded_cells = 0;
  // Bytes that references to link definitions would repeat: every closing
  // bracket times the longest definition.
  uint64_t repeated_bytes = 0;
  // The most block containers open at once.
  uint64_t depth = 0;
  // Steps that grow with the square of the text: the pipes of each line
  // squared, the openers left on the bracket stack each time a link
  // closes, the openings of raw HTML without their closer times their
  // paragraph's length, and once per line the deepest nesting so far (by
  // container markers and indentation).
  uint64_t work = 0;
};

// Scans `markdown` once.
MarkdownCost MeasureMarkdown(std::string_view markdown);

// True when a text of that cost renders in time and memory proportional to
// its size (kMaxMarkdownBytes at most).
bool WithinMarkdownBudget(const MarkdownCost& cost);

// Appends the HTML for a text of details: what AppendMarkdownHtml makes of
// it when it is within budget, else a paragraph of class "note" holding
// kPlainTextNote followed by the text escaped (AppendHtmlText) in a <pre>
// element of class "plain". "" for an empty text.
void AppendDetailsMarkdown(std::string* out, std::string_view markdown);

}  // namespace jot::report

#endif  // JOTLINE_REPORT_MARKDOWN_BUDGET_H_
