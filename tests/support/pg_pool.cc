/*
 * Puts a pgbouncer in front of a started PgCluster by running the script named by JOTLINE_PG_POOL.
 * Start stores the directory, URI and pid once the script has succeeded; a non-empty directory_
 * means started, and Stop clears it. Console builds on Uri and a PgConnection, so it reaches the
 * pooler as a client does.
 */
#include "support/pg_pool.h"

#include <unistd.h>

#include <filesystem>
#include <utility>

#include "absl/strings/str_cat.h"
#include "base/status.h"
#include "support/pg_script.h"

#ifndef JOTLINE_PG_POOL
#error "JOTLINE_PG_POOL must name scripts/pg-pool"
#endif

namespace jot::testing {

PgPool::~PgPool() { Stop().IgnoreError(); }

absl::Status PgPool::Start(const PgCluster& server, const PgPoolOptions& options) {
  if (started()) return base::Error("the pooler is already started");
  if (!server.started()) return base::Error("the server is not started");
  // Made after both checks, so a refused call leaves no directory behind.
  JOT_ASSIGN_OR_RETURN(std::string directory, MakeScratchDirectory("jotline-pool"));
  // --with-parent: the script's parent is this process, and a test process
  // that crashes or is killed by a time-out must not leave a pooler behind.
  absl::StatusOr<std::string> uri = RunPgScript(
      JOTLINE_PG_POOL, {"start", "--with-parent", "--mode",
                        options.mode == PoolMode::kTransaction ? "transaction" : "session",
                        "--max-client-conn", absl::StrCat(options.max_client_conn), "--pool-size",
                        absl::StrCat(options.pool_size), directory, server.directory()});
  if (!uri.ok()) {
    // Stops whatever the failed start left running, then removes the directory; the status
    // returned is that of the start, not of the cleanup.
    RunPgScript(JOTLINE_PG_POOL, {"stop", directory}).IgnoreError();
    std::error_code ec;
    std::filesystem::remove_all(directory, ec);
    return uri.status();
  }
  directory_ = std::move(directory);
  uri_ = *std::move(uri);
  owner_pid_ = ::getpid();
  return absl::OkStatus();
}

absl::Status PgPool::Stop() {
  if (!started()) return absl::OkStatus();
  const std::string directory = std::exchange(directory_, "");
  uri_.clear();
  // In a forked child the pooler still belongs to the parent, so the child forgets it without
  // stopping it.
  if (::getpid() != owner_pid_) return absl::OkStatus();
  return RunPgScript(JOTLINE_PG_POOL, {"stop", directory}).status();
}

absl::StatusOr<std::string> PgPool::Uri(std::string_view database) const {
  if (!started()) return base::Error("the pooler is not started");
  return RunPgScript(JOTLINE_PG_POOL, {"uri", directory_, std::string(database)});
}

absl::StatusOr<PgRows> PgPool::Console(std::string_view command) const {
  // The database name pgbouncer selects the pooler's own console instead of a server database. Uri
  // also supplies the error when no pooler is started.
  JOT_ASSIGN_OR_RETURN(const std::string uri, Uri("pgbouncer"));
  JOT_ASSIGN_OR_RETURN(PgConnection console, PgConnection::Open(uri));
  return console.Query(command);
}

}  // namespace jot::testing
