// GET and POST /login, GET and POST /logout: a person signs in with a
// token, which the cookie then carries on each request (so a server keeps
// nothing between requests and a revoke ends the sign-in at once), and
// signs out by clearing it.
#ifndef JOTLINE_SERVE_SIGN_IN_ROUTE_H_
#define JOTLINE_SERVE_SIGN_IN_ROUTE_H_

#include "commands/held_store.h"
#include "http/server.h"

namespace jot::serve {

// GET: the form. POST (application/x-www-form-urlencoded, `token=...`): a
// live token sets the cookie and answers 303 to "/"; anything else 401
// with the form and "That token is not valid.". Other methods: 405.
http::HttpResponse AnswerSignIn(commands::HeldStore& store, const http::HttpRequest& request);

// GET or POST: clears the cookie and answers 303 to "/login".
http::HttpResponse AnswerSignOut(const http::HttpRequest& request);

}  // namespace jot::serve

#endif  // JOTLINE_SERVE_SIGN_IN_ROUTE_H_
