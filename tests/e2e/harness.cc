#include "e2e/harness.h"

#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <regex>

#include "base/json_reader.h"
#include "base/process.h"
#include "base/status.h"

namespace jot::testing {

std::string JotlineBinary() {
  const char* bin = std::getenv("JOTLINE_BIN");
  if (bin == nullptr || *bin == '\0') {
    ADD_FAILURE() << "JOTLINE_BIN is not set";
    return "/nonexistent/jotline";
  }
  return bin;
}

std::string CommandResult::ErrorMessage() const {
  std::string text = err;
  if (text.empty() || text.back() != '\n') {
    ADD_FAILURE() << "standard error does not end in a newline: " << err;
    return "";
  }
  text.pop_back();
  const size_t nl = text.rfind('\n');
  const std::string line = nl == std::string::npos ? text : text.substr(nl + 1);
  base::JsonReader reader(line);
  auto value = reader.Next();
  if (!value.ok() || !reader.AtEnd() || value->type != base::JsonValue::Type::kObject ||
      value->members.size() != 1 || value->members[0].name != "error" ||
      value->members[0].value.type != base::JsonValue::Type::kString) {
    ADD_FAILURE() << "last line of standard error is not a JSON error object: " << line;
    return "";
  }
  return value->members[0].value.text;
}

std::string CommandResult::StatusId(const std::string& status) const {
  static const std::regex form(R"re(\{"id":"([A-Z2-7]{26})","status":"([a-z]+)"\}\n)re");
  std::smatch m;
  if (!std::regex_match(out, m, form) || m[2] != status) return "";
  return m[1];
}

std::ostream& operator<<(std::ostream& os, const CommandResult& r) {
  return os << "status=" << r.status << "\n--- stdout ---\n"
            << r.out.substr(0, 2000) << "\n--- stderr ---\n"
            << r.err.substr(0, 2000);
}

bool JotlineTest::OnServer() {
  // CTest passes the argument (a test's environment takes one variable per
  // registration); a person may set the variable instead.
  static const bool on_server = [] {
    const char* backend = std::getenv("JOTLINE_TEST_BACKEND");
    if (backend != nullptr && std::string_view(backend) == "server") return true;
    for (const std::string& arg : ::testing::internal::GetArgvs()) {
      if (arg == "--jotline-backend=server") return true;
    }
    return false;
  }();
  return on_server;
}

JotlineTest::JotlineTest() {
  db_ = tmp_.Join("db/log.db");
#ifdef JOTLINE_NO_SERVER_TESTS
  if (OnServer()) ADD_FAILURE() << "built without the server test support";
#else
  if (OnServer()) {
    absl::StatusOr<PgCluster*> cluster = SharedPgCluster();
    if (!cluster.ok()) {
      ADD_FAILURE() << "no test server: " << base::Message(cluster.status());
    } else {
      absl::StatusOr<ScopedPgSchema> schema = ScopedPgSchema::Create(**cluster);
      if (!schema.ok()) {
        ADD_FAILURE() << "no test schema: " << base::Message(schema.status());
      } else {
        schema_.emplace(std::move(*schema));
        db_ = schema_->Uri();
      }
    }
  }
#endif
  cwd_ = tmp_.Join("work");
  MakeDirs(cwd_);
  MakeDirs(tmp_.Join("home"));
  const char* path = std::getenv("PATH");
  env_["PATH"] = path ? path : "/usr/bin:/bin";
  env_["HOME"] = tmp_.Join("home");
  env_["JOTLINE_DB"] = db_;
  env_["GIT_CONFIG_NOSYSTEM"] = "1";
  env_["GIT_CONFIG_GLOBAL"] = "/dev/null";
}

bool JotlineTest::JournalExists() {
  if (!OnServer()) return ::access(db_.c_str(), F_OK) == 0;
#ifdef JOTLINE_NO_SERVER_TESTS
  return false;
#else
  if (!schema_) return false;
  absl::StatusOr<PgCluster*> cluster = SharedPgCluster();
  if (!cluster.ok()) return false;
  absl::StatusOr<PgRows> rows = (*cluster)->Query(
      "SELECT 1 FROM pg_catalog.pg_tables WHERE schemaname = '" + schema_->name() + "'");
  EXPECT_TRUE(rows.ok()) << base::Message(rows.status());
  return rows.ok() && !rows->empty();
#endif
}

std::string JotlineTest::LocalCopy() {
  if (!OnServer()) return db_;
  std::string path = tmp() + "/copy-" + std::to_string(++copies_) + ".db";
  const CommandResult r = Jot({"backup", "--output", path});
  EXPECT_EQ(r.status, 0) << r;
  return path;
}

std::string JotlineTest::SeedPath() {
  std::string path = OnServer() ? tmp() + "/seed.db" : db_;
  const CommandResult r = Jot({"list", "--db", path});
  EXPECT_EQ(r.status, 0) << r;
  return path;
}

void JotlineTest::PublishSeed() {
  if (!OnServer()) return;
  const CommandResult r = Jot({"import", "--from", tmp() + "/seed.db"});
  EXPECT_EQ(r.status, 0) << r;
}

void JotlineTest::SetEnv(const std::string& name, std::optional<std::string> value) {
  if (value) {
    env_[name] = *value;
  } else {
    env_.erase(name);
  }
}

CommandResult JotlineTest::Jot(const std::vector<std::string>& args, const RunOptions& options) {
  std::vector<std::string> argv = {JotlineBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, options);
}

CommandResult JotlineTest::RunProgram(const std::vector<std::string>& argv,
                                      const RunOptions& options) {
  std::map<std::string, std::string> env = env_;
  for (const auto& [name, value] : options.env) {
    if (value) {
      env[name] = *value;
    } else {
      env.erase(name);
    }
  }
  base::ProcessOptions p;
  p.argv = argv;
  p.env.emplace();
  for (const auto& [name, value] : env) p.env->push_back(name + "=" + value);
  p.cwd = options.cwd.empty() ? cwd_ : options.cwd;
  p.stdin_data = options.stdin_data;
  p.capture_stderr = true;
  CommandResult result;
  auto ran = base::RunProcess(p);
  if (!ran.ok()) {
    ADD_FAILURE() << "cannot run jotline: " << base::Message(ran.status());
    return result;
  }
  result.status = ran->exit_code;
  result.out = std::move(ran->stdout_data);
  result.err = std::move(ran->stderr_data);
  return result;
}

CommandResult JotlineTest::Jot(const std::vector<std::string>& args,
                               const std::string& stdin_data) {
  RunOptions options;
  options.stdin_data = stdin_data;
  return Jot(args, options);
}

std::string JotlineTest::MustCreate(const std::vector<std::string>& args, const std::string& json,
                                    const std::string& cwd) {
  RunOptions options;
  options.stdin_data = json;
  options.cwd = cwd;
  const CommandResult r = Jot(args, options);
  ExpectOk(r);
  std::string id = r.StatusId("created");
  EXPECT_FALSE(id.empty()) << r;
  return id;
}

void JotlineTest::Git(const std::vector<std::string>& args, const std::string& dir) {
  base::ProcessOptions p;
  auto git = base::FindInPath("git", env_["PATH"]);
  ASSERT_TRUE(git.has_value()) << "git is not installed";
  p.argv = {*git, "-C", dir};
  p.argv.insert(p.argv.end(), args.begin(), args.end());
  p.env.emplace();
  for (const auto& [name, value] : env_) p.env->push_back(name + "=" + value);
  for (const char* v : {"GIT_AUTHOR_NAME=t", "GIT_AUTHOR_EMAIL=t@example.com",
                        "GIT_COMMITTER_NAME=t", "GIT_COMMITTER_EMAIL=t@example.com"}) {
    p.env->push_back(v);
  }
  p.capture_stderr = true;
  auto ran = base::RunProcess(p);
  ASSERT_TRUE(ran.ok()) << base::Message(ran.status());
  ASSERT_EQ(ran->exit_code, 0) << "git failed: " << ran->stderr_data;
}

std::string JotlineTest::MakeRepo(const std::string& path) {
  MakeDirs(path);
  Git({"init", "-q", "-b", "main"}, path);
  WriteFile(path + "/f.txt", "x\n");
  Git({"add", "f.txt"}, path);
  Git({"commit", "-q", "-m", "init"}, path);
  char* real = ::realpath(path.c_str(), nullptr);
  std::string out = real ? real : path;
  std::free(real);
  return out;
}

void JotlineTest::ExpectOk(const CommandResult& r) {
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "") << r;
  EXPECT_FALSE(r.out.empty()) << r;
  if (!r.out.empty()) {
    EXPECT_EQ(r.out.back(), '\n') << r;
  }
}

void JotlineTest::ExpectFailure(const CommandResult& r, const std::string& message) {
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "") << r;
  EXPECT_EQ(r.ErrorMessage(), message) << r;
}

}  // namespace jot::testing
