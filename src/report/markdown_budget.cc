#include "report/markdown_budget.h"

#include <algorithm>

#include "report/html_text.h"

namespace jot::report {
namespace {

// Every text may spend this much whatever its size, and this much more for
// each of its bytes. The quadratic steps cost the renderer about a
// nanosecond each (nesting up to three), so a text within budget costs at
// most a few milliseconds and some tens of nanoseconds a byte beyond its
// ordinary rendering; written Markdown comes to less than one step a byte.
// Padded cells are a node and about ten bytes of page each.
constexpr uint64_t kWorkAllowance = uint64_t{1} << 20;
constexpr uint64_t kWorkPerByte = 16;
constexpr uint64_t kPaddedCellAllowance = 16384;
constexpr uint64_t kBytesPerPaddedCell = 8;
constexpr uint64_t kRepeatedAllowance = 1024 * 1024;
constexpr uint64_t kRepeatedPerByte = 8;
// Each container is a node of the tree and two tags of the page per byte of
// text; written Markdown nests a few levels.
constexpr uint64_t kMaxDepth = 256;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

size_t SkipBlanks(std::string_view line, size_t i) {
  while (i < line.size() && IsBlank(line[i])) ++i;
  return i;
}

// The columns of blanks a line starts with; 0 for a blank line.
uint64_t IndentColumns(std::string_view line) {
  uint64_t columns = 0;
  for (char c : line) {
    if (c == ' ') {
      ++columns;
    } else if (c == '\t') {
      columns += 4;
    } else if (c == '\r') {
      continue;
    } else {
      return columns;
    }
  }
  return 0;
}

// The block containers a line opens or continues, counted from its start
// ("> - 1. text": three), and where the rest of the line begins.
size_t ContainerPrefix(std::string_view line, size_t* depth) {
  size_t i = SkipBlanks(line, 0);
  *depth = 0;
  while (i < line.size()) {
    const char c = line[i];
    size_t next = i;
    const bool quote = c == '>';
    const bool bullet =
        (c == '-' || c == '*' || c == '+') && (i + 1 == line.size() || IsBlank(line[i + 1]));
    if (quote || bullet) {
      next = i + 1;
    } else if (c >= '0' && c <= '9') {
      size_t j = i;
      while (j < line.size() && j - i < 9 && line[j] >= '0' && line[j] <= '9') ++j;
      if (j < line.size() && (line[j] == '.' || line[j] == ')') &&
          (j + 1 == line.size() || IsBlank(line[j + 1]))) {
        next = j + 1;
      }
    }
    if (next == i) break;
    ++*depth;
    i = SkipBlanks(line, next);
  }
  return i;
}

// The length of the fence ("```" or "~~~", three or more) that `rest`
// starts with; 0 when it starts none.
size_t FenceLength(std::string_view rest, char* fence) {
  if (rest.empty() || (rest[0] != '`' && rest[0] != '~')) return 0;
  size_t n = 0;
  while (n < rest.size() && rest[n] == rest[0]) ++n;
  if (n < 3) return 0;
  *fence = rest[0];
  return n;
}

// Pipes that are not escaped with a backslash.
uint64_t CountPipes(std::string_view rest) {
  uint64_t pipes = 0;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '\\') {
      ++i;
    } else if (rest[i] == '|') {
      ++pipes;
    }
  }
  return pipes;
}

// The cells of a table row with that many pipes (one without any pipe is a
// row of one cell).
uint64_t CellsOf(std::string_view rest, uint64_t pipes) {
  size_t end = rest.size();
  while (end > 0 && IsBlank(rest[end - 1])) --end;
  const uint64_t edges = (!rest.empty() && rest[0] == '|' ? 1 : 0) +
                         (end > 1 && rest[end - 1] == '|' && rest[end - 2] != '\\' ? 1 : 0);
  return pipes + 1 > edges ? pipes + 1 - edges : 1;
}

// A table's delimiter row: pipes, dashes, colons and blanks, with a dash.
bool IsDelimiterRow(std::string_view rest) {
  bool dash = false;
  for (char c : rest) {
    if (c == '-') {
      dash = true;
    } else if (c != '|' && c != ':' && !IsBlank(c)) {
      return false;
    }
  }
  return dash;
}

bool StartsReferenceDefinition(std::string_view rest) {
  if (rest.empty() || rest[0] != '[') return false;
  const size_t close = rest.find("]:");
  return close != std::string_view::npos && close > 1;
}

class Scanner {
 public:
  MarkdownCost Scan(std::string_view text) {
    cost_.bytes = text.size();
    size_t start = 0;
    while (start < text.size()) {
      // Lines end as the renderer ends them: at a line feed, a carriage
      // return, or both.
      size_t end = text.find_first_of("\r\n", start);
      if (end == std::string_view::npos) end = text.size();
      Line(text.substr(start, end - start));
      start = end + (text.substr(end, 2) == "\r\n" ? 2 : 1);
    }
    EndParagraph();
    cost_.work += has_definitions_ ? any_closer_work_ : link_closer_work_;
    if (has_definitions_) cost_.repeated_bytes = closers_ * longest_definition_;
    cost_.depth = most_containers_;
    return cost_;
  }

 private:
  void Line(std::string_view line) {
    size_t depth = 0;
    const std::string_view rest = line.substr(ContainerPrefix(line, &depth));
    most_containers_ = std::max<uint64_t>(most_containers_, depth);
    // Lists also nest by indentation, a level per two columns or so.
    open_depth_ = std::max<uint64_t>(open_depth_, depth + IndentColumns(line) / 2);
    cost_.work += open_depth_;

    char fence = 0;
    const size_t fence_length = FenceLength(rest, &fence);
    if (fence_ != 0) {
      // Code is not parsed for inlines or tables; only its end matters.
      if (fence_length >= fence_length_ && fence == fence_ &&
          SkipBlanks(rest, fence_length) == rest.size()) {
        fence_ = 0;
      }
      return;
    }
    if (fence_length > 0) {
      EndParagraph();
      fence_ = fence;
      fence_length_ = fence_length;
      return;
    }
    if (SkipBlanks(rest, 0) == rest.size()) {
      EndParagraph();
      return;
    }

    const uint64_t pipes = CountPipes(rest);
    cost_.work += pipes * pipes;
    if (columns_ > 0) {
      const uint64_t cells = CellsOf(rest, pipes);
      if (cells < columns_) cost_.padded_cells += columns_ - cells;
    } else if (previous_pipes_ > 0 && IsDelimiterRow(rest)) {
      columns_ = CellsOf(rest, pipes);
    }
    previous_pipes_ = pipes;

    if (StartsReferenceDefinition(rest)) {
      // A definition reaches at most to the next one or its paragraph's end.
      EndDefinition();
      has_definitions_ = true;
      in_definition_ = true;
    }
    if (in_definition_) definition_bytes_ += line.size() + 1;
    paragraph_bytes_ += line.size() + 1;
    for (size_t i = 0; i < rest.size(); ++i) {
      const std::string_view at = rest.substr(i);
      switch (rest[i]) {
        case '[':
          ++openers_;
          break;
        case ']':
          ++closers_;
          // Forming a link walks the openers left below it.
          if (openers_ > 0) --openers_;
          any_closer_work_ += openers_;
          if (at.size() > 1 && (at[1] == '(' || at[1] == '[')) link_closer_work_ += openers_;
          if (at.starts_with("]]>")) unclosed_[kCdata] = 0;
          break;
        case '<':
          if (at.starts_with("<?")) {
            ++unclosed_[kInstruction];
          } else if (at.starts_with("<!--")) {
            ++unclosed_[kComment];
          } else if (at.starts_with("<![CDATA[")) {
            ++unclosed_[kCdata];
          } else if (at.starts_with("<!")) {
            ++unclosed_[kDeclaration];
          }
          break;
        case '>':
          unclosed_[kDeclaration] = 0;
          if (i > 0 && rest[i - 1] == '?') unclosed_[kInstruction] = 0;
          if (i > 1 && rest[i - 1] == '-' && rest[i - 2] == '-') unclosed_[kComment] = 0;
          break;
        default:
          break;
      }
    }
  }

  void EndDefinition() {
    longest_definition_ = std::max(longest_definition_, definition_bytes_);
    definition_bytes_ = 0;
    in_definition_ = false;
  }

  void EndParagraph() {
    EndDefinition();
    // Each raw HTML opening without its closer after it is looked for to
    // the end of its paragraph.
    for (uint64_t& unclosed : unclosed_) {
      cost_.work += unclosed * paragraph_bytes_;
      unclosed = 0;
    }
    openers_ = paragraph_bytes_ = 0;
    columns_ = 0;
    previous_pipes_ = 0;
  }

  MarkdownCost cost_;
  uint64_t most_containers_ = 0;
  uint64_t open_depth_ = 0;  // the most containers a line may have to match
  char fence_ = 0;           // the fence of the open code block; 0 outside one
  size_t fence_length_ = 0;
  uint64_t columns_ = 0;  // the open table's columns; 0 outside one
  uint64_t previous_pipes_ = 0;
  bool has_definitions_ = false;
  bool in_definition_ = false;
  uint64_t definition_bytes_ = 0;  // of the definition being read
  uint64_t longest_definition_ = 0;
  uint64_t closers_ = 0;
  // The paragraph being read.
  uint64_t paragraph_bytes_ = 0;
  uint64_t openers_ = 0;  // link and image openers not yet closed
  // Raw HTML openings since the last closer of their kind.
  enum { kInstruction, kComment, kCdata, kDeclaration, kHtmlKinds };
  uint64_t unclosed_[kHtmlKinds] = {};
  // The openers walked by link closers; with reference definitions in the
  // text, any closer may close a link.
  uint64_t link_closer_work_ = 0;
  uint64_t any_closer_work_ = 0;
};

}  // namespace

MarkdownCost MeasureMarkdown(std::string_view markdown) { return Scanner().Scan(markdown); }

bool WithinMarkdownBudget(const MarkdownCost& cost) {
  const uint64_t bytes = cost.bytes;
  return cost.bytes <= kMaxMarkdownBytes && cost.depth <= kMaxDepth &&
         cost.repeated_bytes <= kRepeatedAllowance + kRepeatedPerByte * bytes &&
         cost.padded_cells <= kPaddedCellAllowance + bytes / kBytesPerPaddedCell &&
         cost.work <= kWorkAllowance + kWorkPerByte * bytes;
}

void AppendDetailsMarkdown(std::string* out, std::string_view markdown) {
  if (markdown.empty()) return;
  if (WithinMarkdownBudget(MeasureMarkdown(markdown))) {
    AppendMarkdownHtml(out, markdown);
    return;
  }
  out->append("<p class=\"note\">");
  out->append(kPlainTextNote);
  out->append("</p>\n<pre class=\"plain\">");
  AppendHtmlText(out, markdown);
  out->append("</pre>\n");
}

}  // namespace jot::report
