/*
 * Drives a PostgreSQL formation by running the script named by JOTLINE_PG_FAILOVER once or more
 * per call; no handle to its processes is held here. Start records the scratch directory, the URI
 * and the pid, and a non-empty directory_ is what marks the formation as started. Queries and
 * faults pass that directory to the script to say which formation they mean, and fail without
 * running it when nothing is started.
 */
#include "support/pg_failover.h"

#include <unistd.h>

#include <filesystem>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/status.h"
#include "support/pg_script.h"

#ifndef JOTLINE_PG_FAILOVER
#error "JOTLINE_PG_FAILOVER must name scripts/pg-failover"
#endif

namespace jot::testing {

PgFailover::~PgFailover() { Stop().IgnoreError(); }

// Takes `args` by value so that the directory can be appended as the last argument: {"kill",
// "node1"} runs as kill node1 <directory>. The uri and node-uri verbs want the directory before
// their operand, so they call RunPgScript themselves.
absl::StatusOr<std::string> PgFailover::Run(std::vector<std::string> args) const {
  if (!started()) return base::Error("the formation is not started");
  args.push_back(directory_);
  return RunPgScript(JOTLINE_PG_FAILOVER, args);
}

absl::Status PgFailover::Start() {
  if (started()) return base::Error("the formation is already started");
  JOT_ASSIGN_OR_RETURN(std::string directory, MakeScratchDirectory("jotline-pgf"));
  const auto began = std::chrono::steady_clock::now();
  // --with-parent: the script's parent is this process, and a test process
  // that crashes or is killed by a time-out must not leave servers behind.
  absl::StatusOr<std::string> uri =
      RunPgScript(JOTLINE_PG_FAILOVER, {"start", "--with-parent", directory});
  if (!uri.ok()) {
    // A start that failed half-way may have servers running, so they are stopped before their
    // directory goes. Errors of this cleanup are dropped so that the caller sees why the start
    // failed; directory_ is still empty, so Start may be called again.
    RunPgScript(JOTLINE_PG_FAILOVER, {"stop", directory}).IgnoreError();
    std::error_code ec;
    std::filesystem::remove_all(directory, ec);
    return uri.status();
  }
  start_time_ = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - began);
  directory_ = std::move(directory);
  uri_ = *std::move(uri);
  owner_pid_ = ::getpid();
  return absl::OkStatus();
}

absl::Status PgFailover::Stop() {
  if (!started()) return absl::OkStatus();
  // Emptied before the script runs: even when the stop fails, started() is false and a second
  // Stop, such as the destructor's, does nothing.
  const std::string directory = std::exchange(directory_, "");
  uri_.clear();
  // A forked child holds a copy of this object, and its destructor must not take down the parent's
  // formation; the child only clears its own copy.
  if (::getpid() != owner_pid_) return absl::OkStatus();
  return RunPgScript(JOTLINE_PG_FAILOVER, {"stop", directory}).status();
}

absl::StatusOr<std::string> PgFailover::Uri(std::string_view database) const {
  if (!started()) return base::Error("the formation is not started");
  return RunPgScript(JOTLINE_PG_FAILOVER, {"uri", directory_, std::string(database)});
}

absl::StatusOr<std::string> PgFailover::NodeUri(PgNode node) const {
  if (!started()) return base::Error("the formation is not started");
  return RunPgScript(JOTLINE_PG_FAILOVER, {"node-uri", directory_, std::string(node)});
}

absl::StatusOr<std::string> PgFailover::Primary() const { return Run({"primary"}); }
absl::StatusOr<std::string> PgFailover::Secondary() const { return Run({"secondary"}); }
absl::StatusOr<std::string> PgFailover::Status() const { return Run({"status"}); }

absl::StatusOr<std::string> PgFailover::Kill(PgNode node) {
  return Run({"kill", std::string(node)});
}

absl::StatusOr<std::string> PgFailover::Freeze(PgNode node, std::chrono::milliseconds duration) {
  if (duration.count() <= 0) return Run({"freeze", std::string(node)});
  // The script takes seconds, so 1500 ms is passed as "1.500"; dividing by 1000.0 keeps the
  // fraction.
  return Run(
      {"freeze", "--for", absl::StrFormat("%.3f", duration.count() / 1000.0), std::string(node)});
}

absl::Status PgFailover::Thaw(PgNode node) { return Run({"thaw", std::string(node)}).status(); }

absl::StatusOr<std::string> PgFailover::WaitFailover(std::chrono::seconds timeout) {
  return Run({"wait-failover", "--timeout", absl::StrCat(timeout.count())});
}

absl::Status PgFailover::WaitHealthy(std::chrono::seconds timeout) {
  return Run({"wait-healthy", "--timeout", absl::StrCat(timeout.count())}).status();
}

}  // namespace jot::testing
