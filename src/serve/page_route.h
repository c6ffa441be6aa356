// GET /: the journal's report page, `jotline report`'s bytes for the same
// filters, rendered from the store on each request, with its days and
// projects linking to the page filtered to them. The query takes the
// report's filters (project, since, until, date, tag, kind, search),
// percent-decoded; other parameters are ignored, a repeated one is refused.
// A caller bound to a project sees that project only, and no recap (a
// recap tells of every project of its day).
#ifndef JOTLINE_SERVE_PAGE_ROUTE_H_
#define JOTLINE_SERVE_PAGE_ROUTE_H_

#include "commands/held_store.h"
#include "http/server.h"
#include "serve/caller.h"

namespace jot::serve {

// The page for `caller`: 200; 400 with an error page naming a bad filter;
// 403 for a `project` other than the caller's bound one; 503 when the
// journal cannot be read.
http::HttpResponse AnswerPage(commands::HeldStore& store, const http::HttpRequest& request,
                              const Caller& caller);

}  // namespace jot::serve

#endif  // JOTLINE_SERVE_PAGE_ROUTE_H_
