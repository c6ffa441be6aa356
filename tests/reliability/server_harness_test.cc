// The formation and the pooler that the failover and pooling tests start:
// clients reach them through their sockets alone, the fault verbs do what
// the tests rely on, and nothing outlives a test process that is killed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>

#include "base/status.h"
#include "support/pg_cluster.h"
#include "support/pg_failover.h"
#include "support/pg_pool.h"

namespace jot::testing {
namespace {

using base::Message;
using std::chrono::milliseconds;

#define ASSERT_OK(expr)                                  \
  do {                                                   \
    const absl::Status assert_ok_ = (expr);              \
    ASSERT_TRUE(assert_ok_.ok()) << Message(assert_ok_); \
  } while (false)

bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// One value on a fresh connection to `uri`, or the error as text.
std::string Value(const std::string& uri, const std::string& sql) {
  absl::StatusOr<PgConnection> connection = PgConnection::Open(uri);
  if (!connection.ok()) return "error: " + std::string(Message(connection.status()));
  absl::StatusOr<std::string> value = connection->QueryValue(sql);
  return value.ok() ? *value : "error: " + std::string(Message(value.status()));
}

// Starts what `start` makes in a child process that then exits without
// stopping it, and returns the directory it was made in; the watcher must
// remove it.
std::string DirectoryOfDeadProcess(const std::function<std::string()>& start) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return "";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    const std::string directory = start();
    const ssize_t written = ::write(pipe_fds[1], directory.data(), directory.size());
    ::_exit(written == static_cast<ssize_t>(directory.size()) ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  std::string directory;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    directory.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return directory;
}

void ExpectRemovedSoon(const std::string& directory) {
  ASSERT_FALSE(directory.empty()) << "the child could not start it";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Exists(directory) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(100));
  }
  EXPECT_FALSE(Exists(directory));
}

TEST(PgFailoverHarness, SocketsOnlyRolesAndAStalledStandby) {
  PgFailover formation;
  ASSERT_OK(formation.Start());
  RecordProperty("start_ms", static_cast<int>(formation.start_time().count()));
  ASSERT_EQ(formation.Primary().value_or(""), "node1");
  ASSERT_EQ(formation.Secondary().value_or(""), "node2");

  // The multi-host URI reaches the primary over its socket; its TCP port is
  // in the formation's namespace only.
  EXPECT_EQ(Value(formation.Uri(),
                  "SELECT coalesce(host(inet_server_addr()), 'socket') || ' ' || "
                  "current_setting('listen_addresses') || ' ' || "
                  "current_setting('shared_buffers')"),
            "socket 127.0.0.1 32MB");
  EXPECT_EQ(Value(formation.Uri(), "SELECT current_setting('synchronous_standby_names') <> ''"),
            "t");
  const absl::StatusOr<std::string> standby = formation.NodeUri("secondary");
  ASSERT_TRUE(standby.ok()) << Message(standby.status());
  EXPECT_EQ(Value(*standby, "SELECT pg_is_in_recovery()"), "t");
  EXPECT_EQ(Value(*standby, "CREATE TABLE refused (n int)").rfind("error: ", 0), 0u);

  // A frozen synchronous standby, with the monitor frozen so that it cannot
  // release the primary, holds every commit until it is resumed.
  absl::StatusOr<PgConnection> writer = PgConnection::Open(formation.Uri());
  ASSERT_TRUE(writer.ok()) << Message(writer.status());
  ASSERT_OK(writer->Execute("CREATE TABLE held (n int)"));
  ASSERT_EQ(formation.Freeze("secondary").value_or(""), "node2");
  ASSERT_EQ(formation.Freeze("monitor").value_or(""), "monitor");
  std::future<absl::Status> commit = std::async(
      std::launch::async, [&] { return writer->Execute("INSERT INTO held VALUES (1)"); });
  EXPECT_EQ(commit.wait_for(std::chrono::seconds(5)), std::future_status::timeout);
  ASSERT_OK(formation.Thaw());
  ASSERT_EQ(commit.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(commit.get().ok());

  const std::string directory = formation.directory();
  ASSERT_OK(formation.Stop());
  EXPECT_FALSE(Exists(directory));
  EXPECT_EQ(Value(formation.Uri(), "SELECT 1").rfind("error: ", 0), 0u);
}

TEST(PgFailoverHarness, RemovedWhenItsProcessDies) {
  ExpectRemovedSoon(DirectoryOfDeadProcess([] {
    auto* formation = new PgFailover;  // never destroyed: the process just ends
    return formation->Start().ok() ? formation->directory() : "";
  }));
}

TEST(PgPoolHarness, SocketOnlyModesAndRemoval) {
  PgCluster server;
  ASSERT_OK(server.Start());
  for (const PoolMode mode : {PoolMode::kTransaction, PoolMode::kSession}) {
    const std::string name = mode == PoolMode::kTransaction ? "transaction" : "session";
    SCOPED_TRACE(name);
    PgPool pool;
    PgPoolOptions options;
    options.mode = mode;
    options.pool_size = 3;
    options.max_client_conn = 7;
    ASSERT_OK(pool.Start(server, options));
    EXPECT_EQ(Value(pool.Uri(), "SELECT current_user || ' ' || current_database()"),
              "postgres postgres");
    const absl::StatusOr<PgRows> config = pool.Console("SHOW CONFIG");
    ASSERT_TRUE(config.ok()) << Message(config.status());
    std::map<std::string, std::string> settings;
    for (const PgRow& row : *config) settings[row[0].value_or("")] = row[1].value_or("");
    EXPECT_EQ(settings["listen_addr"], "");
    EXPECT_EQ(settings["unix_socket_dir"], pool.directory());
    EXPECT_EQ(settings["pool_mode"], name);
    EXPECT_EQ(settings["default_pool_size"], "3");
    EXPECT_EQ(settings["max_client_conn"], "7");
    const std::string directory = pool.directory();
    ASSERT_OK(pool.Stop());
    EXPECT_FALSE(Exists(directory));
  }
  ExpectRemovedSoon(DirectoryOfDeadProcess([&] {
    auto* pool = new PgPool;
    return pool->Start(server).ok() ? pool->directory() : "";
  }));
}

}  // namespace
}  // namespace jot::testing
