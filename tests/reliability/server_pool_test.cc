// A server journal reached through pgbouncer, in transaction and in session
// mode: every command prints the same bytes as on a direct connection to an
// identical journal, and a hundred writers at once get through a server
// that takes thirty connections, the pooler holding the server to its pool.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "base/status.h"
#include "e2e/harness.h"
#include "reliability/reliability.h"
#include "support/pg_cluster.h"
#include "support/pg_pool.h"

namespace jot::testing {
namespace {

using base::Message;

struct Mode {
  const char* name;
  PoolMode mode;
};
const Mode kModes[] = {{"transaction", PoolMode::kTransaction}, {"session", PoolMode::kSession}};

class ServerPoolTest : public ReliabilityTest {
 protected:
  void SetUp() override {
    const absl::Status started = server_.Start();
    ASSERT_TRUE(started.ok()) << "no test server: " << Message(started);
  }

  // Runs `args` on the journal at `uri`.
  CommandResult JotOn(const std::string& uri, const std::vector<std::string>& args,
                      const std::string& input = "") {
    RunOptions options;
    options.stdin_data = input;
    options.env["JOTLINE_DB"] = uri;
    return Jot(args, options);
  }

  PgCluster server_;
};

// One step of the command script: its arguments (where "$N" stands for the
// ID that step N printed) and its standard input.
struct Step {
  std::vector<std::string> args;
  std::string input;
};

// The script: every command family, reads and writes, with entries whose
// times are pinned and distinct so that every order is fixed.
std::vector<Step> Script(const std::string& project) {
  const auto entry = [](const char* kind, const char* summary, int minute, const char* key) {
    std::string json = absl::StrFormat(
        R"({"kind":"%s","summary":"%s","tags":["Pool","b"],"details":"line one\n**bold** ünïcödé 日志",)"
        R"("occurred_at":"2026-11-02T08:%02d:00+07:00","timezone":"Asia/Bangkok")",
        kind, summary, minute);
    if (*key) json += absl::StrFormat(R"(,"event_key":"%s")", key);
    return json + "}";
  };
  return {
      {{"add", "--no-project"}, entry("milestone", "first pooled entry", 10, "k1")},
      {{"add", "--no-project"}, entry("milestone", "first pooled entry", 10, "k1")},
      {{"add", "--no-project"}, entry("milestone", "other content", 10, "k1")},
      {{"add", "--project", project}, entry("decision", "chose the pool", 20, "")},
      {{"add", "--no-project"}, entry("blocker", "a blocker", 30, "k2")},
      {{"list"}, ""},
      {{"list", "--no-project", "--kind", "milestone"}, ""},
      {{"list", "--search", "日志"}, ""},
      {{"list", "--search", "POOL", "--project", project}, ""},
      {{"show", "$0"}, ""},
      {{"show", "NOSUCHIDNOSUCHIDNOSUCHID22"}, ""},
      {{"export", "--format", "json"}, ""},
      {{"export"}, ""},
      {{"export", "--tag", "pool"}, ""},
      {{"todo", "add", "write the pool test", "--tag", "Pool", "--no-project"}, ""},
      {{"todo", "add", "--json", "-"},
       R"({"title":"second todo","details":"with details","tags":["x"],"project":""})"},
      {{"todo", "list"}, ""},
      {{"todo", "update", "$14", "--title", "wrote the pool test", "--clear-tags"}, ""},
      {{"todo", "done", "$14"}, ""},
      {{"todo", "list", "--status", "all"}, ""},
      {{"todo", "show", "$15"}, ""},
      {{"todo", "reopen", "$14"}, ""},
      {{"report", "--no-project"}, ""},
      {{"report", "--date", "2026-11-02"}, ""},
  };
}

// A run's transcript with what must differ between two journals made
// alike taken out: each entry or todo ID becomes the order of its first
// appearance, and each time that is not one of the pinned day's (when a
// todo or page was made) becomes <now>.
std::string Normalise(const std::string& transcript) {
  static const std::regex kId("\\b[A-Z2-7]{26}\\b");
  static const std::regex kNow(
      "\\b(?!2026-11-0[12])\\d{4}-\\d\\d-\\d\\d(T\\d\\d:\\d\\d:\\d\\d(\\.\\d+)?(Z|[+-]\\d\\d:"
      "\\d\\d)"
      "?)?\\b");
  std::map<std::string, int> ids;
  std::string out;
  auto begin = std::sregex_iterator(transcript.begin(), transcript.end(), kId);
  size_t last = 0;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    out += transcript.substr(last, it->position() - last);
    const auto [found, inserted] = ids.emplace(it->str(), static_cast<int>(ids.size()));
    out += "<id" + std::to_string(found->second) + ">";
    last = it->position() + it->length();
  }
  out += transcript.substr(last);
  return std::regex_replace(out, kNow, "<now>");
}

// Runs the script on `uri` and returns its transcript: each step's
// arguments, status, standard output and standard error.
std::string RunScript(
    const std::string& uri, const std::string& project,
    const std::function<CommandResult(const std::string&, const std::vector<std::string>&,
                                      const std::string&)>& run) {
  std::vector<std::string> printed;
  std::string transcript;
  for (const Step& step : Script(project)) {
    std::vector<std::string> args = step.args;
    for (std::string& arg : args) {
      if (arg.size() > 1 && arg[0] == '$') arg = printed.at(std::stoul(arg.substr(1)));
    }
    const CommandResult r = run(uri, args, step.input);
    printed.push_back(r.StatusId("created"));
    transcript += absl::StrFormat("$ %s\nstatus %d\n%s--- stderr\n%s\n", absl::StrJoin(args, " "),
                                  r.status, r.out, r.err);
  }
  return transcript;
}

TEST_F(ServerPoolTest, CommandsPrintWhatTheyPrintDirectly) {
  const std::string project = tmp() + "/project";
  MakeDirs(project);
  const auto run = [this](const std::string& uri, const std::vector<std::string>& args,
                          const std::string& input) { return JotOn(uri, args, input); };
  ASSERT_TRUE(server_.CreateDatabase("direct").ok());
  const std::string direct = RunScript(server_.Uri("direct"), project, run);
  // The script itself must have worked.
  EXPECT_NE(direct.find("\"status\":\"existing\""), std::string::npos) << direct;
  EXPECT_NE(direct.find("<!DOCTYPE html>"), std::string::npos) << direct;
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    PgPool pool;
    PgPoolOptions options;
    options.mode = mode.mode;
    ASSERT_TRUE(pool.Start(server_, options).ok());
    const std::string database = std::string("pooled_") + mode.name;
    ASSERT_TRUE(server_.CreateDatabase(database).ok());
    const absl::StatusOr<std::string> uri = pool.Uri(database);
    ASSERT_TRUE(uri.ok()) << Message(uri.status());
    const std::string pooled = RunScript(*uri, project, run);
    EXPECT_EQ(Normalise(pooled), Normalise(direct));
  }
}

TEST_F(ServerPoolTest, HundredWritersThroughAServerOfThirtyConnections) {
  constexpr int kWriters = 100;
  constexpr int kAddsEach = 3;
  constexpr int kPoolSize = 20;
  ASSERT_TRUE(server_.Execute("ALTER SYSTEM SET max_connections = 30").ok());
  ASSERT_TRUE(server_.Restart().ok());
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    PgPool pool;
    PgPoolOptions options;
    options.mode = mode.mode;
    options.pool_size = kPoolSize;
    options.max_client_conn = 2 * kWriters;
    ASSERT_TRUE(pool.Start(server_, options).ok());
    const std::string database = std::string("load_") + mode.name;
    ASSERT_TRUE(server_.CreateDatabase(database).ok());
    const absl::StatusOr<std::string> uri = pool.Uri(database);
    ASSERT_TRUE(uri.ok()) << Message(uri.status());
    ExpectOk(JotOn(*uri, {"list"}));  // the journal exists before the writers start

    // The most connections the server served at once, sampled on a
    // connection of its own.
    absl::StatusOr<PgConnection> sampler = server_.Connect();
    ASSERT_TRUE(sampler.ok()) << Message(sampler.status());
    std::atomic<int> peak{0};
    std::atomic<bool> done{false};
    std::thread sampling([&] {
      while (!done) {
        const absl::StatusOr<std::string> n = sampler->QueryValue(
            "SELECT count(*) FROM pg_stat_activity WHERE backend_type = 'client backend' "
            "AND pid <> pg_backend_pid()");
        if (n.ok()) peak = std::max(peak.load(), std::stoi(*n));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    std::atomic<int> failures{0};
    RunWriters(
        kWriters, kAddsEach,
        [&](int w, int i) {
          const std::string key = absl::StrFormat("w%d-%d", w, i);
          const CommandResult r = JotOn(
              *uri, {"add", "--no-project"},
              absl::StrFormat(R"({"kind":"milestone","summary":"%s","event_key":"%s"})", key, key));
          if (r.StatusId("created").empty()) {
            ++failures;
            ADD_FAILURE() << key << ": " << r;
          }
        },
        {});
    done = true;
    sampling.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_LE(peak.load(), kPoolSize);
    const absl::StatusOr<PgRows> count =
        server_.Query("SELECT count(DISTINCT event_key) FROM entries", database);
    ASSERT_TRUE(count.ok()) << Message(count.status());
    EXPECT_EQ(count->at(0).at(0), std::to_string(kWriters * kAddsEach));
    RecordProperty(std::string("peak_server_connections_") + mode.name, peak.load());
    std::printf("%s: peak %d server connections for %d writers\n", mode.name, peak.load(),
                kWriters);
  }
}

}  // namespace
}  // namespace jot::testing
