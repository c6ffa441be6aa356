// The small pages a served journal answers people with besides the report:
// the sign-in form and the page of a refused or failed page request. Each
// is one complete HTML document in the report's style, with no script and
// nothing loaded from elsewhere; text from outside (a notice, a message)
// reaches the bytes only through html_text.h. They are served under
// kSignInPageContentSecurityPolicy, sent as the answer's header: the policy
// names frame-ancestors, which a <meta> element cannot carry, so the pages
// hold no policy of their own.
#ifndef JOTLINE_REPORT_SIGN_IN_PAGE_H_
#define JOTLINE_REPORT_SIGN_IN_PAGE_H_

#include <string>
#include <string_view>

namespace jot::report {

// The policy of the sign-in and error pages: nothing loaded, only their
// own <style>, and a form may be sent only to the server that served it.
inline constexpr std::string_view kSignInPageContentSecurityPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; "
    "frame-ancestors 'none'; base-uri 'none'";

// The sign-in page, titled "jotline — sign in": a form posting one
// password field named "token" to "login", relative to the page, so that
// it works behind a proxy under any path. A non-empty `notice` (e.g.
// "That token is not valid.") is shown above the form.
std::string SignInPage(std::string_view notice);

// The page of an answer `status` `reason` (e.g. 404 "Not Found") to a page
// request: the status as heading and `message` below it. Empty `message`:
// the heading alone.
std::string ErrorPage(int status, std::string_view reason, std::string_view message);

}  // namespace jot::report

#endif  // JOTLINE_REPORT_SIGN_IN_PAGE_H_
