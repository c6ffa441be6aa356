#include "serve/health_route.h"

#include "journal/records.h"
#include "serve/answers.h"

namespace jot::serve {

http::HttpResponse AnswerHealth(commands::HeldStore& store, const http::HttpRequest& request) {
  if (request.method != "GET") return MethodNotAllowed("GET");
  // Looking up an ID no entry has is the cheapest read that reaches the
  // journal's tables on every backend.
  const absl::StatusOr<commands::CommandResult> read =
      store.Run(true, [](journal::Store& journal) -> absl::StatusOr<commands::CommandResult> {
        journal::Entry entry;
        absl::StatusOr<bool> found = journal.FindEntry("-", &entry);
        if (!found.ok()) return found.status();
        return commands::CommandResult{};
      });
  if (!read.ok()) return JsonAnswer(503, R"({"status":"unavailable"})");
  return JsonAnswer(200, R"({"status":"ok"})");
}

}  // namespace jot::serve
