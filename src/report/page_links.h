// The links of a served report page to the same page under other filters:
// a day to the page of that day, a project to the page of that project,
// and the way back to the page of the whole journal. They are relative
// (a query only), so a page served under any path, behind a proxy
// included, links to itself. Query values are percent-encoded, keeping
// only RFC 3986's unreserved characters, and the whole link goes through
// AppendHtmlText, the page's one escaping, before it stands in an
// attribute.
#ifndef JOTLINE_REPORT_PAGE_LINKS_H_
#define JOTLINE_REPORT_PAGE_LINKS_H_

#include <string>
#include <string_view>
#include <utility>

#include "absl/time/civil_time.h"

namespace jot::report {

// The link to the unfiltered page: an empty query.
inline constexpr std::string_view kUnfilteredPageLink = "?";

// Appends `value` for a query: letters, digits and "-._~" as they are,
// every other byte as %XX (upper-case hex).
void AppendQueryValue(std::string* out, std::string_view value);

// Which links a page carries. Off (the default): none, and the page links
// only within itself, as a page written to a file does.
class PageLinks {
 public:
  PageLinks() = default;
  // Links on; `project`, when not empty, is the one project the page is
  // filtered on, kept in the link of a day.
  explicit PageLinks(std::string project) : on_(true), project_(std::move(project)) {}

  bool on() const { return on_; }

  // Append an href's value, escaped: "?date=YYYY-MM-DD", followed by
  // "&project=…" on a page of one project; "?project=…".
  void AppendDayHref(std::string* out, absl::CivilDay day) const;
  void AppendProjectHref(std::string* out, std::string_view project) const;

 private:
  bool on_ = false;
  std::string project_;
};

}  // namespace jot::report

#endif  // JOTLINE_REPORT_PAGE_LINKS_H_
