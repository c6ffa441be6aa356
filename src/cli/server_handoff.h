// Handing a run that names a server journal to jotline-pg. jotline itself
// is a static program with no database client library in it, which keeps
// every local command's start-up short; jotline-pg is the same program
// linked with libpq. The decision is made before anything is read or
// written, so the other program sees the run exactly as it began.
#ifndef JOTLINE_CLI_SERVER_HANDOFF_H_
#define JOTLINE_CLI_SERVER_HANDOFF_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jot::cli {

// True when the run may name a server journal: $JOTLINE_DB or any argument
// (alone, or after the "=" of a flag) starts with one of
// journal::kServerSchemes. That takes in an import's --from, so a server
// journal copied into a file is read in jotline-pg as well. It errs on the side of yes: a run
// handed over needlessly behaves the same in jotline-pg, only a little slower.
bool MayNameServer(const std::vector<std::string_view>& args, const char* jotline_db);

// Where jotline-pg would be for a jotline at `self` (an absolute path):
// beside it, or in ../libexec/jotline/. Candidates in that order.
std::vector<std::string> ServerProgramCandidates(std::string_view self);

// When the run may name a server journal, replaces this process with
// jotline-pg, passing the arguments and environment unchanged. Returns when
// the run stays here: no server named, or no jotline-pg to hand it to (then
// opening the server journal fails with a message saying so).
void HandOffServerRuns(int argc, char** argv);

}  // namespace jot::cli

#endif  // JOTLINE_CLI_SERVER_HANDOFF_H_
