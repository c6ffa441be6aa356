/*
 * Pins the exact bytes that the functions of html_text.h append, mostly by comparing whole results
 * with literals. Small wrappers give each call a fresh string, so that tables of input and wanted
 * output can drive most tests. The Markdown cases run cmark-gfm itself, so they also fix its
 * spelling of tags, line breaks and omitted HTML. The tests share no state and can run in any
 * order.
 */
#include "report/html_text.h"

#include <gtest/gtest.h>

#include <string>

namespace jot::report {
namespace {

std::string Text(std::string_view in) {
  std::string out;
  AppendHtmlText(&out, in);
  return out;
}

std::string Href(std::string_view in) {
  std::string out;
  AppendHref(&out, in);
  return out;
}

// Calls the renderer directly, without the cost check in AppendDetailsMarkdown, so even the large
// text in the last test is rendered as Markdown.
std::string Markdown(std::string_view in) {
  std::string out;
  AppendMarkdownHtml(&out, in);
  return out;
}

// Bad UTF-8 is replaced byte by byte: the cut-off sequence E4 B8 gives two U+FFFD, not one. The
// NUL case passes its length, 5, since the string would otherwise end at the NUL. "form\x0c" and
// "feed" are separate literals because a hex escape takes in all hex digits after it, and "feed"
// is made of them.
TEST(HtmlTextTest, EscapesMarkupAndMakesForbiddenCharactersVisible) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"plain text, 中文", "plain text, 中文"},
      {"<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
      {"a & b \"q\"", "a &amp; b &quot;q&quot;"},
      {"&amp;", "&amp;amp;"},
      {"tab\tline\ncr\r", "tab\tline\ncr\r"},
      {std::string("nul\0x", 5), "nul\u2400x"},
      {"bell\x07 esc\x1b del\x7f", "bell\u2407 esc\u241b del\u2421"},
      {"form\x0c"
       "feed",
       "form\u240c"
       "feed"},
      {"c1 \u0085 nonchar \uFDD0 \U0010FFFF", "c1 \uFFFD nonchar \uFFFD \uFFFD"},
      {"bad \xff\xfe utf8 \xe4\xb8", "bad \uFFFD\uFFFD utf8 \uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Text(c.in), c.want) << c.in;
  }
  // Through AppendPageSafe alone the tags stay markup and only U+0001 changes.
  std::string html = "<b>\x01</b>";
  std::string out;
  AppendPageSafe(&out, html);
  EXPECT_EQ(out, "<b>\u2401</b>");
}

// The scheme must stand at the very start and include its colon, so a leading space or a bare
// "https" fails.
TEST(HtmlTextTest, OnlyHttpAndHttpsAreWebLinks) {
  const struct {
    const char* text;
    bool link;
  } cases[] = {
      {"https://example.com/pr/1", true},
      {"http://example.com", true},
      {"HTTPS://EXAMPLE.COM", true},
      {"javascript:alert(1)", false},
      {"data:text/html,x", false},
      {" https://example.com", false},
      {"commit:abc123", false},
      {"https", false},
      {"", false},
      {"ftp://example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsWebLink(c.text), c.link) << c.text;
}

// A "%" is kept only before two hex digits: in "%41%zz%" the first escape stays, and the other two
// "%" become "%25". Single quotes are encoded as well, as %27.
TEST(HtmlTextTest, HrefKeepsAValidUrlAndEncodesTheRest) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"https://example.com/a?b=1&c=2#x", "https://example.com/a?b=1&amp;c=2#x"},
      {"https://example.com/a b\"<>", "https://example.com/a%20b%22%3C%3E"},
      {"https://example.com/%41%zz%", "https://example.com/%41%25zz%25"},
      {"https://example.com/\x01\x7f", "https://example.com/%01%7F"},
      {"https://例.com/", "https://%E4%BE%8B.com/"},
      {"https://x/'onmouseover='a", "https://x/%27onmouseover=%27a"},
  };
  for (const auto& c : cases) EXPECT_EQ(Href(c.in), c.want) << c.in;
}

TEST(HtmlTextTest, MarkdownRendersTheGithubExtensions) {
  EXPECT_EQ(Markdown("## Result\n\n- one\n- **two**\n"),
            "<h2>Result</h2>\n<ul>\n<li>one</li>\n<li><strong>two</strong></li>\n</ul>\n");
  EXPECT_EQ(Markdown("~~gone~~"), "<p><del>gone</del></p>\n");
  EXPECT_EQ(Markdown("see www.example.com"),
            "<p>see <a href=\"http://www.example.com\">www.example.com</a></p>\n");
  // The delimiter row ":--|--:" aligns the second column to the right, which must come out as a
  // style and not as an align attribute.
  const std::string table = Markdown("| a | b |\n|:--|--:|\n| 1 | 2 |\n");
  EXPECT_NE(table.find("<table>"), std::string::npos) << table;
  EXPECT_NE(table.find("<td style=\"text-align: right\">2</td>"), std::string::npos) << table;
  EXPECT_EQ(table.find("align="), std::string::npos) << table;
}

// Character references are decoded before the page-safe pass, so "&#1;" ends up as U+2401 just as
// a raw control character would. The tab written "&#9;" inside a scheme is percent-encoded, which
// leaves "java%09script:" as the target.
TEST(HtmlTextTest, MarkdownDropsRawHtmlAndUnsafeTargets) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"<script>alert(1)</script>", "<!-- raw HTML omitted -->\n"},
      {"a <img src=x onerror=alert(1)> b", "<p>a <!-- raw HTML omitted --> b</p>\n"},
      {"[x](javascript:alert(1))", "<p><a href=\"\">x</a></p>\n"},
      {"[x](JaVaScRiPt:alert(1))", "<p><a href=\"\">x</a></p>\n"},
      {"[x](data:text/html;base64,PHNjcmlwdD4=)", "<p><a href=\"\">x</a></p>\n"},
      {"[x](vbscript:msgbox)", "<p><a href=\"\">x</a></p>\n"},
      {"[x](java&#9;script:alert(1))", "<p><a href=\"java%09script:alert(1)\">x</a></p>\n"},
      {"[x](https://e.com \"t\\\" onmouseover=\\\"a\")",
       "<p><a href=\"https://e.com\" title=\"t&quot; onmouseover=&quot;a\">x</a></p>\n"},
      {"unbalanced <div><b> *tags*",
       "<p>unbalanced <!-- raw HTML omitted --><!-- raw HTML "
       "omitted --> <em>tags</em></p>\n"},
      {"ctl &#1; &#x85; \x02", "<p>ctl \u2401 \uFFFD \u2402</p>\n"},
      {"bad \xff utf8 \xe4<b>", "<p>bad \uFFFD utf8 \uFFFD<!-- raw HTML omitted --></p>\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Markdown(c.in), c.want) << c.in;
  // The length, 10, keeps the NUL in the input. It becomes U+FFFD here, not the U+2400 of
  // AppendHtmlText, because cmark-gfm replaces NUL before AppendPageSafe sees the HTML.
  EXPECT_EQ(Markdown(std::string("nul \0 byte", 10)), "<p>nul \uFFFD byte</p>\n");
}

// An empty description falls back to the source as link text, so the link stays visible. Links
// cannot nest in HTML, so an image inside a link, or inside another image's description, leaves
// only its text: "a b".
TEST(HtmlTextTest, MarkdownImagesFromElsewhereBecomeLinks) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"![diagram](https://example.com/d.png)",
       "<p><a href=\"https://example.com/d.png\">diagram</a></p>\n"},
      {"![](https://example.com/pixel.gif \"t\")",
       "<p><a href=\"https://example.com/pixel.gif\" title=\"t\">"
       "https://example.com/pixel.gif</a></p>\n"},
      {"[![badge](https://example.com/b.svg)](https://example.com)",
       "<p><a href=\"https://example.com\">badge</a></p>\n"},
      {"![a ![b](https://x/b.png)](https://x/a.png)",
       "<p><a href=\"https://x/a.png\">a b</a></p>\n"},
      {"![dot](data:image/png;base64,iVBORw0KGgo=)",
       "<p><img src=\"data:image/png;base64,iVBORw0KGgo=\" alt=\"dot\" /></p>\n"},
      // cmark-gfm keeps only raster data: images; this one loses its source.
      {"![svg](data:image/svg+xml,x)", "<p><img src=\"\" alt=\"svg\" /></p>\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Markdown(c.in), c.want) << c.in;
}

// Texts over 64 KiB are rendered through malloc rather than the arena;
// the HTML is the same, images rewritten included.
TEST(HtmlTextTest, LargeTextsRenderAsSmallOnes) {
  // The blank line at the end closes the table, so each copy parses as it would alone and the HTML
  // of n copies is n times that of one.
  const std::string unit =
      "## Title\n\n![alt](http://e.com/x.png) and [![in](http://e.com/i.png)](/l), "
      "![kept](data:image/png;base64,AA) *x*\n\n| a | b |\n|---|---|\n| 1 |\n\n";
  std::string text;
  std::string want;
  const std::string one = Markdown(unit);
  while (text.size() <= 200 * 1024) {
    text.append(unit);
    want.append(one);
  }
  const std::string html = Markdown(text);
  // EXPECT_TRUE keeps a failure from printing two strings of hundreds of kilobytes.
  EXPECT_TRUE(html == want);
  EXPECT_EQ(html.find("http://e.com/x.png\" alt"), std::string::npos);
  EXPECT_NE(html.find("<a href=\"http://e.com/x.png\">alt</a>"), std::string::npos);
}

}  // namespace
}  // namespace jot::report
