/*
 * Turns a request into the report page in stages: the query becomes journal flags, the report runs
 * against the held store, and its output is collected into the HTML body. A failure at one stage
 * is answered at once, so later stages can rely on the earlier ones. The caller's project is
 * settled before the store is used, so the report sees only the final filter.
 */
#include "serve/page_route.h"

#include <string>
#include <utility>

#include "base/status.h"
#include "base/stream.h"
#include "commands/commands.h"
#include "report/page.h"
#include "serve/answers.h"
#include "serve/request_target.h"

namespace jot::serve {
namespace {

// Gathers the page's pieces into the answer's body.
class BodyOutput final : public base::Output {
 public:
  explicit BodyOutput(std::string* body) : body_(body) {}
  absl::Status Write(std::string_view data) override {
    body_->append(data);
    return absl::OkStatus();
  }

 private:
  // Borrowed: the string must outlive this object.
  std::string* body_;
};

// The report's filters from the query, each as its flag takes it.
absl::Status ReadFilters(const FormPairs& query, commands::JournalFlags* flags) {
  const std::pair<std::string_view, std::string*> filters[] = {
      {"project", &flags->project}, {"since", &flags->since}, {"until", &flags->until},
      {"date", &flags->date},       {"tag", &flags->tag},     {"kind", &flags->kind},
      {"search", &flags->search},
  };
  for (const auto& [name, target] : filters) {
    // An absent name sets its field to empty. The first repeated name, in table order, ends the
    // loop and leaves later fields as they were.
    JOT_ASSIGN_OR_RETURN(*target, OneValue(query, name));
  }
  return absl::OkStatus();
}

}  // namespace

http::HttpResponse AnswerPage(commands::HeldStore& store, const http::HttpRequest& request,
                              const Caller& caller) {
  commands::CommandArgs args;
  absl::StatusOr<FormPairs> query = ParseQuery(request.target);
  absl::Status read = query.ok() ? ReadFilters(*query, &args.journal) : query.status();
  if (!read.ok()) return HtmlErrorAnswer(400, base::Message(read));
  if (!caller.project.empty()) {
    // For a caller bound to "a", project=a or no project gives "a", while project=b is refused
    // rather than quietly replaced.
    if (!args.journal.project.empty() && args.journal.project != caller.project) {
      return HtmlErrorAnswer(403, "This token is bound to another project.");
    }
    args.journal.project = caller.project;
  }

  const std::string no_directory;
  base::StringInput no_input("");
  base::StringOutput no_progress;
  absl::StatusOr<commands::CommandResult> result = store.Run(true, [&](journal::Store& journal) {
    commands::CoreContext context{journal, no_directory, no_input, no_progress};
    context.projects_as_names = true;
    context.page_links = true;
    // Follows the caller's binding, not the query: an unbound caller who filters to one project
    // does not set this.
    context.without_recaps = !caller.project.empty();
    return commands::ReportCore(context, args);
  });
  if (!result.ok()) {
    // A journal away or locked past the wait is no fault of the filters.
    if (absl::IsUnavailable(result.status())) {
      return HtmlErrorAnswer(503, "The journal cannot be reached.");
    }
    return HtmlErrorAnswer(400, base::Message(result.status()));
  }
  std::string body;
  BodyOutput out(&body);
  // The whole body is gathered before a status is chosen, so a failed write can still become a 503
  // instead of half a page.
  if (absl::Status written = result->write(out); !written.ok()) {
    return HtmlErrorAnswer(503, "The page could not be made.");
  }
  return HtmlAnswer(200, std::move(body), report::kPageContentSecurityPolicy);
}

}  // namespace jot::serve
