// Fuzzes the report page with stored text it did not write: the first byte
// picks an entry or a todo, the rest is split at the first two NUL bytes
// into the summary (or title), the tags (one a line) and the details, which
// keep any later NUL bytes.
//
// Checks: the page is valid UTF-8 and holds no markup from the text (no
// <script, no raw HTML); details past their budget are shown as plain text
// under the note; and the page grows at most linearly with the input, so
// that no text can make a report outgrow its journal.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/stream.h"
#include "base/utf8.h"
#include "fuzz_check.h"
#include "report/markdown_budget.h"
#include "report/page.h"

namespace {

// The page around the text (styles, header, footer) and what the budgets
// allow any text whatever its size: padded table cells and bytes repeated
// by link references, each escaped at most six times over.
constexpr size_t kPageAllowance = size_t{8} << 20;
// The most page a byte of text becomes: a block container per byte opens
// and closes a tag pair, a quote becomes "&quot;".
constexpr size_t kPagePerByte = 64;

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool HasNoCase(std::string_view text, std::string_view lower) {
  for (size_t i = 0; i + lower.size() <= text.size(); ++i) {
    size_t j = 0;
    while (j < lower.size()) {
      char c = text[i + j];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != lower[j]) break;
      ++j;
    }
    if (j == lower.size()) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool as_todo = (data[0] & 1) != 0;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string_view parts[3];
  for (int i = 0; i < 2; ++i) {
    const size_t nul = rest.find('\0');
    parts[i] = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  }
  parts[2] = rest;
  const std::string details(parts[2]);

  jot::report::ReportScope scope;
  scope.zone = jot::journal::Zone::Fixed("+00:00", 0);
  scope.version = "0.0.0";
  jot::report::ReportPage page(std::move(scope));
  if (as_todo) {
    jot::journal::Todo todo;
    todo.id = "T";
    todo.title = std::string(parts[0]);
    todo.tags = Lines(parts[1]);
    todo.details = details;
    todo.created_at = "2026-10-18T20:00:00.000000000Z";
    page.AddTodo(todo);
  } else {
    jot::journal::Entry entry;
    entry.id = "E";
    entry.occurred_at = "2026-10-18T20:00:00.000000000Z";
    entry.kind = "milestone";
    entry.summary = std::string(parts[0]);
    entry.tags = Lines(parts[1]);
    entry.details = details;
    FUZZ_CHECK(page.AddEntry(entry).ok());
  }
  FUZZ_CHECK(page.Finish().ok());
  jot::base::StringOutput out;
  FUZZ_CHECK(page.WriteTo(out).ok());
  const std::string& html = out.str();

  FUZZ_CHECK(jot::base::IsValidUtf8(html));
  FUZZ_CHECK(html.size() <= kPageAllowance + kPagePerByte * size);
  FUZZ_CHECK(!HasNoCase(html, "<script"));
  FUZZ_CHECK(!HasNoCase(html, "<iframe"));
  if (!jot::report::WithinMarkdownBudget(jot::report::MeasureMarkdown(details))) {
    FUZZ_CHECK(html.find(jot::report::kPlainTextNote) != std::string::npos);
  }
  return 0;
}
