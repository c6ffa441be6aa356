// Shared pieces of the reliability tests: reading the database behind the
// program's back (integrity, rows), reading the program's JSON replies, and
// starting the program as a child that a test may kill at any moment.
#ifndef JOTLINE_TESTS_RELIABILITY_RELIABILITY_H_
#define JOTLINE_TESTS_RELIABILITY_RELIABILITY_H_

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json_reader.h"

namespace jot::testing {

// "ok" when the file is a sound SQLite database, else the first problem
// (SQLite's report, or why the file could not be read). Opens the file
// read-only, so a damaged file is left as it is.
std::string IntegrityCheck(const std::string& path);

// One stored entry row, as the tests compare it.
struct Row {
  std::string id, occurred_at, timezone, project, tags, kind, summary, details, source_ref;
  std::optional<std::string> event_key;
};

// Every row of `entries`, by id; fails the test (and returns what it has)
// when the file cannot be read.
std::map<std::string, Row> ReadEntries(const std::string& path);

// The whole JSON value of a command's standard output (one value and a
// newline); fails the test and returns a null value when it is not.
base::JsonValue ParseOutput(const std::string& out);

// The `id` and `status` members of a status object line; empty texts when
// the line is not one.
struct StatusReply {
  std::string id;
  std::string status;
};
StatusReply ParseStatus(const std::string& out);

// A JSON string literal of `text`, for building inputs.
std::string JsonText(const std::string& text);

// The environment of a child run of the program: PATH, HOME and the
// database, nothing from the user's git or zone settings.
std::vector<std::string> ChildEnvironment(const std::string& home, const std::string& db);

// Starts the program with `args`, standard input fed from `input` (written
// in full before this returns, so it fits in a pipe buffer: keep it under
// 64 KiB), standard output and error discarded. Returns the pid, or -1 and
// fails the test.
pid_t StartDetached(const std::vector<std::string>& args, const std::vector<std::string>& env,
                    const std::string& cwd, const std::string& input);

}  // namespace jot::testing

#endif  // JOTLINE_TESTS_RELIABILITY_RELIABILITY_H_
