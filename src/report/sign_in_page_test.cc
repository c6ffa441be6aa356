/*
 * Checks the finished pages as plain strings, without an HTML parser, so the expected pieces must
 * match byte for byte, attribute order and line breaks included. ExpectSelfContained holds the
 * checks shared by the sign-in and error pages, and each test adds what is particular to its page.
 */
#include "report/sign_in_page.h"

#include <gtest/gtest.h>

#include <string>

namespace jot::report {
namespace {

bool Has(const std::string& page, std::string_view piece) {
  return page.find(piece) != std::string::npos;
}

// Counts overlapping matches too, since each search starts one byte after the last match began:
// "aa" is found twice in "aaa".
int Count(const std::string& text, std::string_view what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A page of these pages' shape: one document, nothing fetched, nothing run.
void ExpectSelfContained(const std::string& page) {
  EXPECT_TRUE(
      page.starts_with("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">"))
      << page.substr(0, 120);
  EXPECT_TRUE(page.ends_with("</main>\n</body>\n</html>\n"));
  EXPECT_EQ(Count(page, "<title>"), 1);
  EXPECT_EQ(Count(page, "<style>"), 1);
  // The search covers the style sheet and the message as well as the markup, so a full web address
  // in any of them fails the check. "http:" does not match inside "https:", hence both are listed.
  for (std::string_view absent :
       {"<script", "<link", "<img", "<iframe", "src=", "http:", "https:"}) {
    EXPECT_FALSE(Has(page, absent)) << absent;
  }
}

TEST(SignInPageTest, FormPostsOnePasswordFieldToLoginRelativeToThePage) {
  const std::string page = SignInPage("");
  ExpectSelfContained(page);
  EXPECT_TRUE(Has(page, "<title>jotline — sign in</title>"));
  EXPECT_EQ(Count(page, "<form"), 1);
  EXPECT_TRUE(Has(page, "<form method=\"post\" action=\"login\">"));
  EXPECT_EQ(Count(page, "<input"), 1);
  EXPECT_TRUE(Has(page,
                  "<input type=\"password\" id=\"token\" name=\"token\" "
                  "autocomplete=\"current-password\" required>"));
  EXPECT_TRUE(Has(page, "<label for=\"token\">"));
  EXPECT_TRUE(Has(page, "<button type=\"submit\">Sign in</button>"));
  // Looks for the attribute and not the bare word, because the style sheet in every page has a
  // .notice rule.
  EXPECT_FALSE(Has(page, "class=\"notice\""));
}

TEST(SignInPageTest, NoticeAndMessageAreEscaped) {
  const std::string hostile = "<script>alert(\"x\")</script>&'\x01";
  // Besides the five markup characters, the control byte 0x01 is expected as the visible symbol
  // U+2401, which is 0x2400 plus the byte's value.
  const std::string escaped = "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;&amp;&#39;\u2401";
  // The three cases cover each way caller text enters a page. In the last one the message is
  // empty, so the escaped text can only come from the reason in the title and heading.
  const struct {
    const char* name;
    std::string page;
  } cases[] = {
      {"sign-in notice", SignInPage(hostile)},
      {"error message", ErrorPage(400, "Bad Request", hostile)},
      {"error reason", ErrorPage(400, hostile, "")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectSelfContained(c.page);
    EXPECT_TRUE(Has(c.page, escaped));
    EXPECT_FALSE(Has(c.page, "<script"));
  }
  // The piece runs on into "<form", which pins the notice directly above the form.
  EXPECT_TRUE(Has(SignInPage("That token is not valid."),
                  "<p class=\"notice\" role=\"alert\">That token is not valid.</p>\n<form"));
}

TEST(SignInPageTest, ErrorPageNamesTheStatusAndHasNoForm) {
  const std::string page = ErrorPage(404, "Not Found", "No page at this address.");
  ExpectSelfContained(page);
  EXPECT_TRUE(Has(page, "<title>jotline — 404 Not Found</title>"));
  // The match runs from the heading to "</main>", so it also proves that nothing else stands
  // between the message and the end of the page.
  EXPECT_TRUE(Has(page,
                  "<h1>404 Not Found</h1>\n<p class=\"notice\" role=\"alert\">"
                  "No page at this address.</p>\n</main>"));
  EXPECT_FALSE(Has(page, "<form"));
  EXPECT_FALSE(Has(ErrorPage(403, "Forbidden", ""), "class=\"notice\""));
}

}  // namespace
}  // namespace jot::report
