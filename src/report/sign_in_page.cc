/*
 * Builds each page by appending to one string in a fixed order: frame start, heading, optional
 * notice, then the form on the sign-in page only, and the frame end. Text passed in by callers
 * goes through AppendHtmlText, while the title is written raw, so ErrorPage escapes the reason
 * before handing it over.
 */
#include "report/sign_in_page.h"

#include "absl/strings/str_cat.h"
#include "report/html_text.h"
#include "report/style.h"

namespace jot::report {
namespace {

// What these pages add to the report's look: a narrow column and the form.
constexpr std::string_view kFormStyle = R"css(
body.small{max-width:26rem;padding-top:4rem}
.notice{border:1px solid var(--blocker);border-left-width:4px;border-radius:6px;
padding:.5rem .8rem;margin:1rem 0}
form{display:flex;flex-direction:column;gap:.5rem;margin-top:1rem}
label{font-weight:600}
input,button{font:inherit;padding:.4rem .6rem;border-radius:6px;border:1px solid var(--line);
background:var(--bg);color:var(--fg)}
button{background:var(--link);border-color:var(--link);color:#fff;font-weight:600;cursor:pointer}
)css";

// Everything up to and including the <body> tag, with `title` as given
// (already HTML).
void AppendFrameStart(std::string* out, std::string_view title_html) {
  // The charset stands first in the head because browsers look for it only near the start, and the
  // titles hold a non-ASCII dash. The no-referrer policy has a side effect: browsers send "Origin:
  // null" with the form post, which CheckAccess has to allow for.
  out->append(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"referrer\" content=\"no-referrer\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"color-scheme\" content=\"light dark\">\n<title>");
  out->append(title_html);
  out->append("</title>\n<style>");
  out->append(kPageStyle);
  // These rules take their colours from the custom properties that kPageStyle sets on :root. The
  // selector body.small is more specific than body, so 26rem replaces the report's 62rem.
  out->append(kFormStyle);
  out->append("</style>\n</head>\n<body class=\"small\">\n<main>\n");
}

void AppendFrameEnd(std::string* out) { out->append("</main>\n</body>\n</html>\n"); }

// An empty notice writes no element at all, so no bare bordered box appears.
void AppendNotice(std::string* out, std::string_view notice) {
  if (notice.empty()) return;
  out->append("<p class=\"notice\" role=\"alert\">");
  AppendHtmlText(out, notice);
  out->append("</p>\n");
}

}  // namespace

std::string SignInPage(std::string_view notice) {
  std::string out;
  AppendFrameStart(&out, "jotline — sign in");
  out.append("<h1>Sign in</h1>\n");
  AppendNotice(&out, notice);
  out.append(
      "<form method=\"post\" action=\"login\">\n"
      "<label for=\"token\">Access token</label>\n"
      "<input type=\"password\" id=\"token\" name=\"token\" autocomplete=\"current-password\" "
      "required>\n"
      "<button type=\"submit\">Sign in</button>\n"
      "</form>\n");
  AppendFrameEnd(&out);
  return out;
}

std::string ErrorPage(int status, std::string_view reason, std::string_view message) {
  // Only the reason can hold markup, as the status is a number. The heading is escaped once here
  // and then used as it is in both the title and the h1; escaping it again would turn "&amp;" into
  // "&amp;amp;".
  std::string heading = absl::StrCat(status, " ");
  AppendHtmlText(&heading, reason);
  std::string out;
  AppendFrameStart(&out, absl::StrCat("jotline — ", heading));
  absl::StrAppend(&out, "<h1>", heading, "</h1>\n");
  AppendNotice(&out, message);
  AppendFrameEnd(&out);
  return out;
}

}  // namespace jot::report
