// Reading the one JSON object that `add` and the todo commands' `--json -`
// take on standard input, under the same size rule for both (and for the
// arguments of an MCP tool, that input's counterpart).
#ifndef JOTLINE_COMMANDS_JSON_INPUT_H_
#define JOTLINE_COMMANDS_JSON_INPUT_H_

#include <cstddef>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "base/stream.h"

namespace jot::commands {

// The most standard input ever taken for one object: 1 MiB.
inline constexpr size_t kMaxJsonInput = size_t{1} << 20;

// The longest line any front end reads in one piece: an MCP message, without
// its newline. No text a front end ever stored is longer, so it also bounds
// each value an import takes from another journal.
inline constexpr size_t kMaxFrontEndLine = size_t{4} << 20;

// Reads the whole input, at most kMaxJsonInput bytes (one byte more is read
// to tell a longer input apart): fails with "JSON input exceeds 1 MiB", or
// the read error.
absl::StatusOr<std::string> ReadJsonInput(base::InputStream& in);

// The size rule alone, for JSON text that arrived another way: fails with
// "JSON input exceeds 1 MiB" when `bytes` is over kMaxJsonInput.
absl::Status CheckJsonInputSize(size_t bytes);

}  // namespace jot::commands

#endif  // JOTLINE_COMMANDS_JSON_INPUT_H_
