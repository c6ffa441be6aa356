// Stored text made safe to stand in a page. The report page puts text it
// did not write itself (summaries, details, tags, paths, titles, the user's
// filter values) into its bytes only through these functions: escaping for
// element content and attribute values, a link target, and Markdown
// rendered by cmark-gfm with raw HTML dropped.
#ifndef JOTLINE_REPORT_HTML_TEXT_H_
#define JOTLINE_REPORT_HTML_TEXT_H_

#include <string>
#include <string_view>

namespace jot::report {

// Appends `text` for element content or a double- or single-quoted
// attribute value: & < > " ' as character references; the characters a
// page may not hold as their visible stand-ins (see AppendPageSafe).
void AppendHtmlText(std::string* out, std::string_view text);

// Appends `html` unchanged except for the characters an HTML page may not
// hold, which become visible: C0 controls other than tab, line feed and
// carriage return as their Control Pictures symbol (U+0001 as U+2401),
// DEL as U+2421; C1 controls, noncharacters and every byte that is not
// part of valid UTF-8 as U+FFFD. Markup in `html` is kept as it is.
void AppendPageSafe(std::string* out, std::string_view html);

// True when `text` starts with "http:" or "https:", ASCII case ignored:
// the only source references a page links.
bool IsWebLink(std::string_view text);

// Appends `url` as the value of a double-quoted href: bytes that a valid
// URL cannot hold (spaces, controls, quotes, angle brackets, non-ASCII) and
// a "%" that starts no escape are percent-encoded, "&" is written "&amp;".
// The caller decides whether the scheme may be linked (IsWebLink).
void AppendHref(std::string* out, std::string_view url);

// Appends the HTML that cmark-gfm renders for `markdown`, with its table,
// strikethrough and autolink extensions. Raw HTML is left out (a comment
// says so) and links with unsafe schemes (javascript:, vbscript:, file:,
// data: other than images) lose their target, as cmark-gfm does without
// its unsafe option. An image whose source is not a data: image would be
// fetched from elsewhere, so it becomes a link to its source showing its
// description (inside a link, just its description). The result is passed
// through AppendPageSafe.
void AppendMarkdownHtml(std::string* out, std::string_view markdown);

}  // namespace jot::report

#endif  // JOTLINE_REPORT_HTML_TEXT_H_
