// Every usage text the program prints, as named constants. Agents learn the
// tool from these: usage_test.cc checks each text's sections, their order
// and the lines callers rely on (the add reference's field column, the last
// example), and tests/packaging checks the manual and the completions
// against the flag listings.
#ifndef JOTLINE_CLI_USAGE_H_
#define JOTLINE_CLI_USAGE_H_

#include <string>
#include <string_view>

namespace jot::cli {

// Written to standard output by `jotline`, `jotline help` and `jotline --help`.
extern const std::string_view kMainUsage;

// Appended to the usage of `add` (starts with an empty line); also part of
// kMainUsage.
extern const std::string_view kAddReference;

// Written to standard output by `jotline todo --help`, and before the flag
// listing of a todo sub-command's usage on standard error.
extern const std::string_view kTodoUsage;

// The help of `jotline recap`.
extern const std::string_view kRecapUsage;

// The help of `jotline token`.
extern const std::string_view kTokenUsage;

// Written to standard error by `jotline serve --help`, in every program, so
// that it needs no hand-off: the flags of the serve command (src/serve/)
// in the listing form of every other command's help.
extern const std::string_view kServeUsage;

// Written to standard output by `jotline version` and `jotline --version`:
// "jotline <version> (SQLite <version of the linked SQLite>)" and a newline.
std::string VersionLine();

}  // namespace jot::cli

#endif  // JOTLINE_CLI_USAGE_H_
