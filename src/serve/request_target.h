// The parts of a request's target and of a form body: the path, and the
// query's (or form's) name=value pairs, percent-decoded. Values are text
// from outside: they are handed on as data, never as paths or commands.
#ifndef JOTLINE_SERVE_REQUEST_TARGET_H_
#define JOTLINE_SERVE_REQUEST_TARGET_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"

namespace jot::serve {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// The path of an origin-form target, without its query: "/mcp?x=1" is "/mcp".
std::string_view TargetPath(std::string_view target);

// The query of `target` (after the first "?") as decoded pairs, in order,
// repeated names kept. "+" is a space, as browsers send forms. Fails with
// "the query is not valid percent-encoded UTF-8" on a bad escape or bytes
// that are not UTF-8 after decoding.
absl::StatusOr<FormPairs> ParseQuery(std::string_view target);

// The same for an application/x-www-form-urlencoded body.
absl::StatusOr<FormPairs> ParseForm(std::string_view body);

// The one value of `name` in `pairs`: empty when absent. Fails with
// "NAME is given more than once" when it is repeated.
absl::StatusOr<std::string> OneValue(const FormPairs& pairs, std::string_view name);

}  // namespace jot::serve

#endif  // JOTLINE_SERVE_REQUEST_TARGET_H_
