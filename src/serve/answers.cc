/*
 * Builds the responses that the routes return, as plain values with no state behind them. The JSON
 * errors, the 404 and the 405 among them, go through JsonErrorAnswer to JsonAnswer; the HTML error
 * page goes through HtmlAnswer and so carries the same headers as any other page.
 */
#include "serve/answers.h"

#include <utility>

#include "base/json_writer.h"
#include "report/sign_in_page.h"

namespace jot::serve {

http::HttpResponse JsonAnswer(int status, std::string body) {
  http::HttpResponse response;
  response.status = status;
  response.headers.push_back({"Content-Type", "application/json"});
  response.body = std::move(body);
  return response;
}

http::HttpResponse JsonErrorAnswer(int status, std::string_view message) {
  // AppendJsonString has to supply the quotes as well as the escapes, since the text around it has
  // none: not found becomes {"error":"not found"}.
  std::string body = R"({"error":)";
  base::AppendJsonString(&body, message);
  body += '}';
  return JsonAnswer(status, std::move(body));
}

http::HttpResponse HtmlAnswer(int status, std::string body, std::string_view policy) {
  http::HttpResponse response;
  response.status = status;
  response.headers = {{"Content-Type", "text/html; charset=utf-8"},
                      {"Content-Security-Policy", std::string(policy)},
                      {"Cache-Control", "no-store"},
                      {"X-Content-Type-Options", "nosniff"},
                      {"Referrer-Policy", "no-referrer"},
                      {"X-Frame-Options", "DENY"}};
  response.body = std::move(body);
  return response;
}

http::HttpResponse HtmlErrorAnswer(int status, std::string_view message) {
  // Error pages share the sign-in page's policy, so ErrorPage must stay within what that policy
  // permits.
  return HtmlAnswer(status, report::ErrorPage(status, http::ReasonPhrase(status), message),
                    report::kSignInPageContentSecurityPolicy);
}

http::HttpResponse SeeOther(std::string_view location) {
  http::HttpResponse response;
  // A browser follows a 303 with a GET, so a posted sign-in form is not sent again to the new
  // location.
  response.status = 303;
  response.headers = {{"Location", std::string(location)}, {"Cache-Control", "no-store"}};
  return response;
}

bool IsRead(std::string_view method) { return method == "GET" || method == "HEAD"; }

http::HttpResponse MethodNotAllowed(std::string_view allow) {
  http::HttpResponse response = JsonErrorAnswer(405, "method not allowed");
  response.headers.push_back({"Allow", std::string(allow)});
  return response;
}

http::HttpResponse NotFound() { return JsonErrorAnswer(404, "not found"); }

}  // namespace jot::serve
