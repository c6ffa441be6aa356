/*
 * Answers the sign-in form and the sign-out request. A posted token is read from the form, looked
 * up in the store and, if it belongs to a caller, handed back as a cookie with a redirect.
 * Sign-out needs no store and deals only with the cookie.
 */
#include "serve/sign_in_route.h"

#include <optional>
#include <string>

#include "report/sign_in_page.h"
#include "serve/access.h"
#include "serve/answers.h"
#include "serve/caller.h"
#include "serve/header_text.h"
#include "serve/request_target.h"

namespace jot::serve {
namespace {

// Shared by a wrong content type, an unreadable form, and a missing or unknown token, so the page
// does not tell which check failed.
constexpr std::string_view kNotValid = "That token is not valid.";

http::HttpResponse Form(int status, std::string_view notice) {
  return HtmlAnswer(status, report::SignInPage(notice), report::kSignInPageContentSecurityPolicy);
}

bool IsForm(const http::HttpRequest& request) {
  const std::vector<std::string_view> types = request.Values("content-type");
  if (types.size() != 1) return false;
  return MediaType(types.front()) == "application/x-www-form-urlencoded";
}

}  // namespace

http::HttpResponse AnswerSignIn(commands::HeldStore& store, const http::HttpRequest& request) {
  if (IsRead(request.method)) return Form(200, "");
  if (request.method != "POST") return MethodNotAllowed("GET, HEAD, POST");
  if (!IsForm(request)) return Form(401, kNotValid);
  absl::StatusOr<FormPairs> form = ParseForm(request.body);
  // Carries a parse failure into `token`, so one test below covers it along with a repeated or
  // empty token.
  absl::StatusOr<std::string> token =
      form.ok() ? OneValue(*form, "token") : absl::StatusOr<std::string>(form.status());
  if (!token.ok() || token->empty()) return Form(401, kNotValid);
  absl::StatusOr<std::optional<Caller>> caller = FindCaller(store, *token);
  // A failed status means the lookup itself failed; an empty optional means it worked but found no
  // caller.
  if (!caller.ok()) return HtmlErrorAnswer(503, "The journal cannot be reached.");
  if (!*caller) return Form(401, kNotValid);
  http::HttpResponse answer = SeeOther("./");
  answer.headers.push_back({"Set-Cookie", SignInCookie(*token, request.tls)});
  answer.token_name = (*caller)->name;
  return answer;
}

http::HttpResponse AnswerSignOut(const http::HttpRequest& request) {
  if (!IsRead(request.method) && request.method != "POST") {
    return MethodNotAllowed("GET, HEAD, POST");
  }
  http::HttpResponse answer = SeeOther("login");
  answer.headers.push_back({"Set-Cookie", SignOutCookie(request.tls)});
  return answer;
}

}  // namespace jot::serve
