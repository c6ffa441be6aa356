// Running the scripts that make throw-away servers for tests (scripts/pg-*):
// a scratch directory for one, and a run of one verb.
#ifndef JOTLINE_TESTS_SUPPORT_PG_SCRIPT_H_
#define JOTLINE_TESTS_SUPPORT_PG_SCRIPT_H_

#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"

namespace jot::testing {

// Makes a fresh, empty directory under $TMPDIR (or /tmp) named
// `prefix`-XXXXXX and returns its real path.
absl::StatusOr<std::string> MakeScratchDirectory(std::string_view prefix);

// Runs `script` with `args` and returns its standard output without the
// trailing newline. A non-zero exit fails with the script's standard error
// (or how it ended, when it printed nothing).
absl::StatusOr<std::string> RunPgScript(const std::string& script,
                                        const std::vector<std::string>& args);

}  // namespace jot::testing

#endif  // JOTLINE_TESTS_SUPPORT_PG_SCRIPT_H_
