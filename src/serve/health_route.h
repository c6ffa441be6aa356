// GET /healthz, for load balancers and service managers: no token needed,
// and nothing of the journal said beyond whether it answers a read.
#ifndef JOTLINE_SERVE_HEALTH_ROUTE_H_
#define JOTLINE_SERVE_HEALTH_ROUTE_H_

#include "commands/held_store.h"
#include "http/server.h"

namespace jot::serve {

// 200 {"status":"ok"} when the store answers a read, else 503
// {"status":"unavailable"}; other methods: 405.
http::HttpResponse AnswerHealth(commands::HeldStore& store, const http::HttpRequest& request);

}  // namespace jot::serve

#endif  // JOTLINE_SERVE_HEALTH_ROUTE_H_
