// A team journal on the topologies a team runs: `jotline mcp` kept open
// through a failover of its formation, adds held behind a lock while a
// pooler stands between them and the server, a synchronous standby that
// stalls while an add waits for it, a standby taken for the journal, and a
// multi-host URI whose first host hangs.
// Each test starts its own formation, server or pooler.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "absl/strings/str_format.h"
#include "base/status.h"
#include "e2e/harness.h"
#include "e2e/mcp_child.h"
#include "reliability/reliability.h"
#include "support/pg_cluster.h"
#include "support/pg_failover.h"
#include "support/pg_pool.h"

namespace jot::testing {
namespace {

using base::Message;
using std::chrono::milliseconds;
using std::chrono::seconds;

#define ASSERT_OK(expr)                                  \
  do {                                                   \
    const absl::Status assert_ok_ = (expr);              \
    ASSERT_TRUE(assert_ok_.ok()) << Message(assert_ok_); \
  } while (false)

std::string KeyedInput(const std::string& key) {
  return absl::StrFormat(R"({"kind":"deployment","summary":"team %s","tags":["team"],)"
                         R"("occurred_at":"2026-11-02T08:15:00Z","event_key":"%s"})",
                         key, key);
}

// How many entry rows hold each event key, read from whichever node of
// `uri` takes writes.
std::map<std::string, int> RowsPerKey(const std::string& uri) {
  std::map<std::string, int> counts;
  absl::StatusOr<PgConnection> connection = PgConnection::Open(uri);
  EXPECT_TRUE(connection.ok()) << Message(connection.status());
  if (!connection.ok()) return counts;
  const absl::StatusOr<PgRows> rows = connection->Query(
      "SELECT event_key, count(*) FROM entries WHERE event_key IS NOT NULL GROUP BY event_key");
  EXPECT_TRUE(rows.ok()) << Message(rows.status());
  if (!rows.ok()) return counts;
  for (const PgRow& row : *rows) counts[row[0].value_or("")] = std::stoi(row[1].value_or("0"));
  return counts;
}

int Millis(Clock::duration d) {
  return static_cast<int>(std::chrono::duration_cast<milliseconds>(d).count());
}

class ServerTeamFormationTest : public ReliabilityTest {
 protected:
  void SetUp() override {
    const absl::Status started = formation_.Start();
    ASSERT_TRUE(started.ok()) << "no formation: " << Message(started);
    SetEnv("JOTLINE_DB", formation_.Uri());
  }

  PgFailover formation_;
};

// --- an MCP session through a failover ---

struct Fault {
  const char* name;
  // Causes the fault; returns the node it hit.
  std::function<absl::StatusOr<std::string>(PgFailover&)> cause;
};

void PrintTo(const Fault& fault, std::ostream* os) { *os << fault.name; }

class ServerTeamFailoverTest : public ServerTeamFormationTest,
                               public ::testing::WithParamInterface<Fault> {
 protected:
  McpChild StartMcp() {
    // A call that meets a hung primary ends within the bound and the
    // connect deadline of the hung host, well before the child's 20 s
    // without an answer.
    return McpChild({"mcp"},
                    {"PATH=/usr/bin:/bin", "HOME=" + tmp() + "/home",
                     "JOTLINE_DB=" + formation_.Uri() + "&connect_timeout=3",
                     "JOTLINE_TIMEZONE=UTC", "JOTLINE_SERVER_TIMEOUT=3"},
                    cwd());
  }

  // A tool call's answer line: every call is answered with a result; it
  // counts as failed when its error flag is set.
  std::string Call(McpChild& server, const std::string& tool, const std::string& arguments,
                   bool* failed) {
    std::string answer = server.Call(ToolCall(++calls_, tool, arguments));
    EXPECT_NE(answer.find(R"("result":)"), std::string::npos) << tool << ": " << answer;
    *failed = answer.find(R"("isError":true)") != std::string::npos;
    return answer;
  }
  void ExpectSuccess(McpChild& server, const std::string& tool, const std::string& arguments) {
    bool failed = false;
    const std::string answer = Call(server, tool, arguments, &failed);
    EXPECT_FALSE(failed) << tool << " " << arguments << ": " << answer;
  }

  static std::string Keyed(const std::string& key) {
    return R"({"kind":"decision","summary":"team )" + key + R"(","event_key":")" + key + "\"}";
  }

  int calls_ = 0;
};

TEST_P(ServerTeamFailoverTest, NoCallFailsOnceTheNewPrimaryAnswers) {
  McpChild server = StartMcp();
  ExpectSuccess(server, "add_entry", Keyed("before"));
  ExpectSuccess(server, "list_entries", "{}");

  const auto fault_at = Clock::now();
  const absl::StatusOr<std::string> hit = GetParam().cause(formation_);
  ASSERT_TRUE(hit.ok()) << Message(hit.status());
  const absl::StatusOr<std::string> primary = formation_.WaitFailover(seconds(60));
  ASSERT_TRUE(primary.ok()) << Message(primary.status()) << "\n"
                            << formation_.Status().value_or("");
  EXPECT_NE(*primary, *hit);
  const auto failed_over_at = Clock::now();

  // The same keyed add until it is answered; a failure on the way is the
  // outage, and must be a clean error answer.
  int failures = 0;
  std::string last_failure;
  bool failed = true;
  while (failed && Clock::now() - fault_at < seconds(90)) {
    const std::string answer = Call(server, "add_entry", Keyed("across"), &failed);
    // Without an answer the session is out of step with its calls.
    ASSERT_FALSE(answer.empty()) << "no answer " << Millis(Clock::now() - fault_at)
                                 << " ms after the fault";
    if (failed) {
      ++failures;
      last_failure = answer;
      std::this_thread::sleep_for(milliseconds(200));
    }
  }
  ASSERT_FALSE(failed) << last_failure;
  const auto recovered_at = Clock::now();
  RecordProperty("outage_ms", Millis(recovered_at - fault_at));
  RecordProperty("after_failover_ms", Millis(recovered_at - failed_over_at));
  RecordProperty("failed_calls", failures);
  std::printf(
      "%s: failover after %d ms, first answered add %d ms after the fault, %d failed "
      "calls\n",
      GetParam().name, Millis(failed_over_at - fault_at), Millis(recovered_at - fault_at),
      failures);

  // From here on nothing fails, and the keyed adds stay one row each.
  for (int round = 0; round < 3; ++round) {
    ExpectSuccess(server, "list_entries", "{}");
    ExpectSuccess(server, "add_entry", Keyed("across"));
    ExpectSuccess(server, "add_entry", Keyed("after-" + std::to_string(round)));
    ExpectSuccess(server, "todo_list", "{}");
  }
  // The old primary, still hung, would take the connect and never answer.
  const std::map<std::string, int> rows = RowsPerKey(formation_.Uri() + "&connect_timeout=3");
  EXPECT_EQ(rows,
            (std::map<std::string, int>{
                {"before", 1}, {"across", 1}, {"after-0", 1}, {"after-1", 1}, {"after-2", 1}}));
  EXPECT_EQ(server.Finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ServerTeamFailoverTest,
    ::testing::Values(Fault{"killed", [](PgFailover& f) { return f.KillPrimary(); }},
                      Fault{"frozen",
                            [](PgFailover& f) { return f.FreezePrimary(milliseconds(0)); }}),
    [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

// --- a stalled synchronous standby ---

using ServerTeamStandbyTest = ServerTeamFormationTest;

TEST_F(ServerTeamStandbyTest, AWriteWaitingForAStalledStandbyMayHaveBeenStored) {
  ExpectOk(Jot({"add", "--no-project"}, KeyedInput("warm-up")));
  // The monitor frozen too, so that it cannot let the primary commit alone.
  ASSERT_EQ(formation_.Freeze("node2").value_or(""), "node2");
  ASSERT_EQ(formation_.Freeze("monitor").value_or(""), "monitor");

  RunOptions bounded;
  bounded.stdin_data = KeyedInput("stalled");
  bounded.env["JOTLINE_SERVER_TIMEOUT"] = "3";
  const auto started = Clock::now();
  const CommandResult add = Jot({"add", "--no-project"}, bounded);
  const auto took = Clock::now() - started;
  RecordProperty("stalled_add_ms", Millis(took));
  std::printf("add behind a stalled standby failed after %d ms\n", Millis(took));
  const std::string message = CleanFailureMessage(add);
  EXPECT_NE(message.find("it may have been stored; retry with the same event_key"),
            std::string::npos)
      << add;
  EXPECT_LT(took, seconds(15));

  // A todo change has no key to retry with: the caller is told to look.
  bounded.stdin_data.clear();
  const CommandResult todo = Jot({"todo", "add", "--no-project", "stalled todo"}, bounded);
  EXPECT_NE(CleanFailureMessage(todo).find(
                "while the server waited for its synchronous standby: it may have been stored; "
                "check with todo list before retrying"),
            std::string::npos)
      << todo;

  // Reads wait for no standby.
  ExpectOk(Jot({"list"}, bounded));

  ASSERT_OK(formation_.Thaw());
  ASSERT_OK(formation_.WaitHealthy(seconds(60)));
  const CommandResult retry = Jot({"add", "--no-project"}, KeyedInput("stalled"));
  ExpectOk(retry);
  EXPECT_EQ(ParseStatus(retry.out).status, "existing") << retry;
  EXPECT_EQ(RowsPerKey(formation_.Uri()),
            (std::map<std::string, int>{{"warm-up", 1}, {"stalled", 1}}));
  const CommandResult todos = Jot({"todo", "list"});
  ExpectOk(todos);
  EXPECT_NE(todos.out.find("stalled todo"), std::string::npos) << todos;
}

// --- a standby taken for the journal ---

TEST_F(ServerTeamStandbyTest, AStandbyRefusesWritesWithTheHintAndReadsAnEmptyJournal) {
  const absl::StatusOr<std::string> standby = formation_.NodeUri("secondary");
  ASSERT_TRUE(standby.ok()) << Message(standby.status());
  const auto on_standby = [&](const std::vector<std::string>& args, const std::string& input) {
    RunOptions options;
    options.stdin_data = input;
    options.env["JOTLINE_DB"] = *standby;
    return Jot(args, options);
  };
  const auto expect_refused = [&] {
    for (const auto& [args, input] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"add", "--no-project"}, KeyedInput("on-standby")},
             {{"todo", "add", "--no-project", "on standby"}, ""}}) {
      const CommandResult r = on_standby(args, input);
      EXPECT_NE(CleanFailureMessage(r).find("add target_session_attrs=read-write to the URI"),
                std::string::npos)
          << r;
    }
  };

  // The primary holds no journal yet: the standby has no tables either.
  for (const std::vector<std::string>& read :
       std::vector<std::vector<std::string>>{{"list"}, {"todo", "list"}}) {
    const CommandResult r = on_standby(read, "");
    ExpectOk(r);
    EXPECT_EQ(r.out, "[]\n") << r;
  }
  expect_refused();

  // Once the journal is made on the primary and has reached the standby,
  // the standby still refuses writes, now with its tables in place.
  ExpectOk(Jot({"add", "--no-project"}, KeyedInput("on-primary")));
  std::string listed;
  for (const auto until = Clock::now() + seconds(20); Clock::now() < until;) {
    listed = on_standby({"list"}, "").out;
    if (listed.find("on-primary") != std::string::npos) break;
    std::this_thread::sleep_for(milliseconds(100));
  }
  ASSERT_NE(listed.find("on-primary"), std::string::npos) << listed;
  expect_refused();
  EXPECT_EQ(RowsPerKey(formation_.Uri()), (std::map<std::string, int>{{"on-primary", 1}}));
}

// --- a hung first host ---

// With the primary frozen and the monitor too, no node takes writes: a read
// through a URI that takes any server is answered by the standby, the
// second host, once the first has used up its own connect deadline; a
// write that wants a primary fails within both hosts' deadlines, naming
// each host's reason.
TEST_F(ServerTeamStandbyTest, AHungFirstHostCostsItsOwnConnectDeadline) {
  ExpectOk(Jot({"add", "--no-project"}, KeyedInput("before")));
  const absl::StatusOr<std::string> standby = formation_.NodeUri("node2");
  ASSERT_TRUE(standby.ok()) << Message(standby.status());
  // The standby holds the entry before the primary stops answering.
  std::string listed;
  RunOptions on_standby;
  on_standby.env["JOTLINE_DB"] = *standby;
  for (const auto until = Clock::now() + seconds(20); Clock::now() < until;) {
    listed = Jot({"list"}, on_standby).out;
    if (listed.find("team before") != std::string::npos) break;
    std::this_thread::sleep_for(milliseconds(100));
  }
  ASSERT_NE(listed.find("team before"), std::string::npos) << listed;
  ASSERT_EQ(formation_.Freeze("node1").value_or(""), "node1");
  ASSERT_EQ(formation_.Freeze("monitor").value_or(""), "monitor");

  std::string any_server = formation_.Uri();
  const size_t attrs = any_server.find("target_session_attrs=read-write");
  ASSERT_NE(attrs, std::string::npos) << any_server;
  any_server.replace(attrs, std::string_view("target_session_attrs=read-write").size(),
                     "target_session_attrs=any");
  RunOptions read;
  read.env["JOTLINE_DB"] = any_server + "&connect_timeout=2";
  auto started = Clock::now();
  const CommandResult r = Jot({"list"}, read);
  const auto read_took = Clock::now() - started;
  ExpectOk(r);
  EXPECT_EQ(r.out, listed);
  EXPECT_GE(read_took, milliseconds(1500));
  EXPECT_LT(read_took, seconds(10));

  RunOptions write;
  write.stdin_data = KeyedInput("refused");
  write.env["JOTLINE_DB"] = formation_.Uri() + "&connect_timeout=2";
  started = Clock::now();
  const CommandResult add = Jot({"add", "--no-project"}, write);
  const auto write_took = Clock::now() - started;
  const std::string message = CleanFailureMessage(add);
  EXPECT_NE(message.find("/node1 port "), std::string::npos) << message;
  EXPECT_NE(message.find("/node2 port "), std::string::npos) << message;
  EXPECT_LT(write_took, seconds(10));
  RecordProperty("read_ms", Millis(read_took));
  RecordProperty("write_ms", Millis(write_took));
  std::printf("hung first host: read answered after %d ms, write refused after %d ms: %s\n",
              Millis(read_took), Millis(write_took), message.c_str());
}

// --- adds behind a lock, through a pooler ---

struct Mode {
  const char* name;
  PoolMode mode;
};

void PrintTo(const Mode& mode, std::ostream* os) { *os << mode.name; }

class ServerTeamPoolTest : public ReliabilityTest, public ::testing::WithParamInterface<Mode> {
 protected:
  void SetUp() override {
    ASSERT_OK(server_.Start());
    PgPoolOptions options;
    options.mode = GetParam().mode;
    // Room for every writer at once, so that each waits on the lock alone.
    options.pool_size = kWriters + 5;
    ASSERT_OK(pool_.Start(server_, options));
    SetEnv("JOTLINE_DB", pool_.Uri());
  }

  static constexpr int kWriters = 20;
  PgCluster server_;
  PgPool pool_;
};

TEST_P(ServerTeamPoolTest, LockedOutAddsFailWithinTheLockWaitAndLeaveNoSetting) {
  ExpectOk(Jot({"add", "--no-project"}, KeyedInput("first")));
  absl::StatusOr<PgConnection> direct = server_.Connect();
  ASSERT_TRUE(direct.ok()) << Message(direct.status());
  const absl::StatusOr<std::string> server_default = direct->QueryValue("SHOW lock_timeout");
  ASSERT_TRUE(server_default.ok()) << Message(server_default.status());
  ASSERT_OK(direct->Execute("BEGIN; LOCK TABLE entries IN ACCESS EXCLUSIVE MODE"));

  std::vector<CommandResult> results(kWriters);
  std::vector<Clock::duration> took(kWriters);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      const auto started = Clock::now();
      results[w] = Jot({"add", "--no-project"}, KeyedInput("locked-" + std::to_string(w)));
      took[w] = Clock::now() - started;
    });
  }
  for (std::thread& t : writers) t.join();
  ASSERT_OK(direct->Execute("ROLLBACK"));

  for (int w = 0; w < kWriters; ++w) {
    EXPECT_TRUE(CleanFailureMessage(results[w]).starts_with("database is locked")) << results[w];
    EXPECT_LT(took[w], seconds(15)) << "writer " << w;
  }
  const auto [fastest, slowest] = std::minmax_element(took.begin(), took.end());
  RecordProperty("fastest_ms", Millis(*fastest));
  RecordProperty("slowest_ms", Millis(*slowest));
  std::printf("%s pool: %d locked-out adds failed after %d to %d ms\n", GetParam().name, kWriters,
              Millis(*fastest), Millis(*slowest));

  // Every server connection the pooler holds is at the server's setting:
  // each client keeps a transaction open, so that none shares another's.
  std::vector<PgConnection> clients;
  for (int i = 0; i < kWriters; ++i) {
    absl::StatusOr<PgConnection> client = PgConnection::Open(pool_.Uri());
    ASSERT_TRUE(client.ok()) << Message(client.status());
    ASSERT_OK(client->Execute("BEGIN"));
    EXPECT_EQ(client->QueryValue("SHOW lock_timeout").value_or("error"), *server_default)
        << "client " << i;
    clients.push_back(std::move(*client));
  }
  for (PgConnection& client : clients) ASSERT_OK(client.Execute("ROLLBACK"));
  EXPECT_EQ(RowsPerKey(pool_.Uri()), (std::map<std::string, int>{{"first", 1}}));
}

INSTANTIATE_TEST_SUITE_P(Modes, ServerTeamPoolTest,
                         ::testing::Values(Mode{"transaction", PoolMode::kTransaction},
                                           Mode{"session", PoolMode::kSession}),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace jot::testing
