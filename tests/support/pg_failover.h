// A throw-away PostgreSQL formation that fails over, for tests of a server
// journal whose primary dies, hangs or is replaced: a monitor, a primary and
// a synchronous secondary (a commit returns once the secondary holds it),
// with health checks short enough that a failover takes seconds.
//
// scripts/pg-failover makes and drives it: the servers run in a network
// namespace of their own (as the user `nobody` when this process runs as
// root), each with its Unix socket in a directory of its own, and clients
// here reach them through those sockets alone. The nodes are named node1
// and node2; node1 starts as the primary.
#ifndef JOTLINE_TESTS_SUPPORT_PG_FAILOVER_H_
#define JOTLINE_TESTS_SUPPORT_PG_FAILOVER_H_

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

namespace jot::testing {

// Which node a fault verb acts on: a name ("node1", "node2", "monitor") or
// the role the monitor holds it in now ("primary", "secondary").
using PgNode = std::string_view;

// Not copyable or movable; not safe to use from several threads at once
// (each call runs the script; the formation itself takes any number of
// clients).
class PgFailover {
 public:
  PgFailover() = default;
  // Stop(); an error is dropped.
  ~PgFailover();
  PgFailover(const PgFailover&) = delete;
  PgFailover& operator=(const PgFailover&) = delete;

  // Makes a fresh directory under $TMPDIR (or /tmp) and starts the
  // formation there, returning once node1 is primary and node2 its
  // synchronous secondary. Should this process die without stopping it,
  // the script stops everything and removes the directory within about a
  // second. Fails with the script's message; nothing is left behind then.
  // REQUIRES: nothing started.
  absl::Status Start();
  // Kills every process of the formation, the namespace with them, and
  // removes the directory. Does nothing when nothing was started.
  absl::Status Stop();

  bool started() const { return !directory_.empty(); }
  const std::string& directory() const { return directory_; }
  // How long Start took.
  std::chrono::milliseconds start_time() const { return start_time_; }

  // The multi-host URI of `database` (default postgres, as superuser
  // postgres) that lists both nodes' sockets with
  // target_session_attrs=read-write: libpq connects to whichever takes
  // writes. Append further parameters with "&name=value".
  std::string Uri() const { return uri_; }
  absl::StatusOr<std::string> Uri(std::string_view database) const;
  // The URI of one node's socket alone, whatever its role: a standby's is a
  // server that refuses writes.
  absl::StatusOr<std::string> NodeUri(PgNode node) const;

  // The node the monitor holds as primary, or as secondary, now.
  absl::StatusOr<std::string> Primary() const;
  absl::StatusOr<std::string> Secondary() const;
  // One line per node: name, reported state, goal state (tab-separated).
  absl::StatusOr<std::string> Status() const;

  // SIGKILL of the node's keeper and server, as when its machine dies; it
  // stays down. Returns the node's name.
  absl::StatusOr<std::string> Kill(PgNode node);
  absl::StatusOr<std::string> KillPrimary() { return Kill("primary"); }
  // SIGSTOP of the node's keeper and server: it keeps its connections and
  // answers nothing, as when its machine hangs. A `duration` above zero
  // resumes it after that long (the call returns at once); otherwise it
  // stays frozen until Thaw. A frozen secondary is a synchronous standby
  // that has stalled: commits on the primary wait for it, until the monitor
  // lets the primary commit alone a few seconds later; freeze the monitor
  // right after to hold them until Thaw. While the monitor is frozen, name
  // nodes rather than roles (a role is the monitor's answer). Returns the
  // node's name.
  absl::StatusOr<std::string> Freeze(
      PgNode node, std::chrono::milliseconds duration = std::chrono::milliseconds(0));
  absl::StatusOr<std::string> FreezePrimary(std::chrono::milliseconds duration) {
    return Freeze("primary", duration);
  }
  // SIGCONT of a frozen node ("all": every process of the formation).
  absl::Status Thaw(PgNode node = "all");

  // Waits until a node other than the one last killed or frozen is primary
  // and takes writes; returns its name. Fails after `timeout`.
  absl::StatusOr<std::string> WaitFailover(std::chrono::seconds timeout = std::chrono::seconds(60));
  // Waits until one node is primary and the other its synchronous
  // secondary again (after a frozen node was thawed, say).
  absl::Status WaitHealthy(std::chrono::seconds timeout = std::chrono::seconds(60));

 private:
  absl::StatusOr<std::string> Run(std::vector<std::string> args) const;

  std::string directory_;
  std::string uri_;
  std::chrono::milliseconds start_time_{0};
  pid_t owner_pid_ = 0;  // the process that started it; a forked child never stops it
};

}  // namespace jot::testing

#endif  // JOTLINE_TESTS_SUPPORT_PG_FAILOVER_H_
