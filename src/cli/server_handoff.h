// Handing a run that names a server journal to jotline-pg, and a run of
// `serve` or `token` to jotline-serve. jotline itself is a static program
// with no database client library, HTTP, TLS or OpenSSL in it, which keeps
// every local command's start-up short; jotline-pg is the same program
// linked with libpq, jotline-serve jotline-pg with HTTP, TLS and OpenSSL.
// The decision is made before anything is read or written, so the other
// program sees the run exactly as it began.
#ifndef JOTLINE_CLI_SERVER_HANDOFF_H_
#define JOTLINE_CLI_SERVER_HANDOFF_H_

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jot::cli {

// The command that serves the journal over HTTP, and every command that
// only jotline-serve runs (the tokens need its crypto).
inline constexpr std::string_view kServeCommand = "serve";
inline constexpr std::array<std::string_view, 2> kServeCommands = {kServeCommand, "token"};

// What a run of one of kServeCommands says, after "COMMAND: ", in a
// program that has no jotline-serve to hand it to.
inline constexpr std::string_view kServeProgramMissing =
    "HTTP support (jotline-serve) is not installed beside jotline";

// True when the run (the arguments after the program's name) asks for help
// rather than doing anything: `help` right after the command, or a help
// flag (-h, -help, --h, --help) anywhere after it; `token` alone too.
bool AsksForHelp(const std::vector<std::string>& args);

// True when the run's command is one of kServeCommands.
bool IsServeRun(const std::vector<std::string>& args);

// True when the run may name a server journal: $JOTLINE_DB or any argument
// (alone, or after the "=" of a flag) starts with one of
// journal::kServerSchemes. That takes in an import's --from, so a server
// journal copied into a file is read in jotline-pg as well. It errs on the side of yes: a run
// handed over needlessly behaves the same in jotline-pg, only a little slower.
bool MayNameServer(const std::vector<std::string_view>& args, const char* jotline_db);

// Where jotline-pg would be for a jotline at `self` (an absolute path):
// beside it, or in ../libexec/jotline/. Candidates in that order.
std::vector<std::string> ServerProgramCandidates(std::string_view self);
// The same for jotline-serve.
std::vector<std::string> ServeProgramCandidates(std::string_view self);

// jotline's hand-off. A run of one of kServeCommands that does not ask for
// help goes to jotline-serve (HandOffServeRuns); otherwise, when the run
// may name a server journal, this process is replaced with jotline-pg,
// passing the arguments and environment unchanged. Returns when the run
// stays here: nothing to hand over, or no program to hand it to (then the
// run fails with a message saying which program is missing).
void HandOffServerRuns(int argc, char** argv);

// jotline-pg's hand-off: a run of one of kServeCommands that does not ask
// for help replaces this process with jotline-serve; returns otherwise, or
// when there is none. jotline-serve itself hands nothing over.
void HandOffServeRuns(int argc, char** argv);

}  // namespace jot::cli

#endif  // JOTLINE_CLI_SERVER_HANDOFF_H_
