// Who may do what through `jotline serve`: requests without a live token,
// with one of too small a scope, or bound to another project, from a
// foreign origin or through a rebinding Host, are refused, and nothing a
// refused request sent reaches the journal; a revoke ends a token and its
// sign-in on the running server at once; no secret reaches the log.
#include <regex>
#include <sstream>

#include "serve/serve_harness.h"

namespace jot::testing {
namespace {

using std::chrono::seconds;

constexpr std::string_view kRealm = R"(Bearer realm="jotline")";
constexpr std::string_view kInvalid = R"(Bearer realm="jotline", error="invalid_token")";
constexpr std::string_view kScope = R"(Bearer realm="jotline", error="insufficient_scope")";

// What a refused request tried to store carries this in its summary.
constexpr std::string_view kRefused = "Refused";

std::string RefusedAdd(const std::string& why, const std::string& extra = "") {
  std::string arguments =
      R"({"kind":"decision","summary":")" + std::string(kRefused) + " " + why + "\"";
  if (!extra.empty()) arguments += "," + extra;
  return ToolCallMessage(1, "add_entry", arguments + "}");
}

class AuthTest : public ServeTest {
 protected:
  void SetUp() override {
    writer_ = Token(db(), "ci", "write");
    reader_ = Token(db(), "reader", "read");
    // A token's --project is read like a list filter's: on a journal named
    // by path, a directory of the working directory.
    alpha_ = cwd() + "/alpha";
    MakeDirs(alpha_);
    bound_ = Token(db(), "bound", "write", "alpha");
    server_ = Serve(db(), {});
    ASSERT_GT(server_->port(), 0);
  }

  int port() const { return server_->port(); }

  HttpAnswer Call(const std::string& bytes) {
    HttpConnection connection(port());
    std::optional<HttpAnswer> answer = connection.RoundTrip(bytes);
    if (!answer) {
      ADD_FAILURE() << "no answer\n" << server_->Log();
      return {};
    }
    return *answer;
  }

  std::string writer_, reader_, bound_;
  std::string alpha_;  // the bound token's project
  std::unique_ptr<ServeProcess> server_;
};

struct AuthRow {
  AuthRow(std::string row_name, std::string row_bytes, int row_status, std::string challenge,
          std::string holds = "")
      : name(std::move(row_name)),
        bytes(std::move(row_bytes)),
        status(row_status),
        www_authenticate(std::move(challenge)),
        body_holds(std::move(holds)) {}
  std::string name;
  std::string bytes;
  int status;
  std::string www_authenticate;  // the header's exact value; "" for none
  std::string body_holds;
};

TEST_F(AuthTest, RefusedCallersStoreNothing) {
  const HttpAnswer seeded = Call(McpRequest(
      port(), writer_,
      ToolCallMessage(1, "add_entry",
                      R"({"kind":"decision","summary":"Beta's own","project":"beta"})")));
  ASSERT_TRUE(ToolSucceeded(seeded.body)) << seeded;
  const std::string beta_id = EntryId(seeded.body);
  ASSERT_FALSE(beta_id.empty()) << seeded;

  std::string altered = writer_;
  altered.back() = altered.back() == '0' ? '1' : '0';
  const std::string own_host = "127.0.0.1:" + std::to_string(port());
  const std::vector<AuthRow> rows = {
      {"no token", McpRequest(port(), "", RefusedAdd("no token")), 401, std::string(kRealm)},
      {"an unknown token",
       McpRequest(port(), "jtk_" + std::string(16, '0') + "_" + std::string(64, '0'),
                  RefusedAdd("unknown")),
       401, std::string(kInvalid)},
      {"a malformed token", McpRequest(port(), "not-a-token", RefusedAdd("malformed")), 401,
       std::string(kInvalid)},
      {"a live lookup ID with a wrong secret", McpRequest(port(), altered, RefusedAdd("altered")),
       401, std::string(kInvalid)},
      {"the token as Basic credentials",
       McpRequest(port(), "", RefusedAdd("basic"), {"Authorization: Basic " + writer_}), 401,
       std::string(kRealm)},
      {"the token as a cookie on /mcp",
       McpRequest(port(), "", RefusedAdd("cookie"), {"Cookie: jotline_token=" + writer_}), 401,
       std::string(kRealm)},
      {"a read token adding", McpRequest(port(), reader_, RefusedAdd("read scope")), 403,
       std::string(kScope), R"("code":-32001)"},
      {"a read token adding a todo",
       McpRequest(port(), reader_, ToolCallMessage(1, "todo_add", R"({"title":"Refused todo"})")),
       403, std::string(kScope), "insufficient_scope: token reader may only read"},
      {"a foreign Origin",
       McpRequest(port(), writer_, RefusedAdd("origin"), {"Origin: https://evil.example"}), 403,
       ""},
      {"a foreign Origin on the page",
       RequestBytes("GET", "/", port(),
                    {"Authorization: Bearer " + writer_, "Origin: https://evil.example"}),
       403, ""},
      {"a rebinding Host",
       McpRequest(port(), writer_, RefusedAdd("host"),
                  {"Host: evil.example:" + std::to_string(port())}),
       403, ""},
      {"a bound token asking for another project's endpoint",
       McpRequest(port(), bound_, RefusedAdd("endpoint"), {}, "/mcp?project=beta"), 403, ""},
  };
  for (const AuthRow& row : rows) {
    SCOPED_TRACE(row.name);
    const HttpAnswer answer = Call(row.bytes);
    EXPECT_EQ(answer.status, row.status) << answer;
    if (!row.www_authenticate.empty()) {
      EXPECT_EQ(answer.Header("www-authenticate"), row.www_authenticate) << answer;
    }
    EXPECT_NE(answer.body.find(row.body_holds), std::string::npos) << answer;
  }
  // The scope refusal is a JSON-RPC error to the request's own id.
  const HttpAnswer scoped = Call(McpRequest(
      port(), reader_,
      R"({"jsonrpc":"2.0","id":"r-9","method":"tools/call","params":{"name":"add_entry","arguments":{"kind":"decision","summary":"Refused id"}}})"));
  EXPECT_NE(scoped.body.find(R"("id":"r-9")"), std::string::npos) << scoped;
  EXPECT_NE(scoped.body.find("insufficient_scope: token reader may only read"), std::string::npos)
      << scoped;

  // A token bound to alpha: whatever reaches outside alpha is a tool error.
  const std::vector<std::pair<std::string, std::string>> outside = {
      {"adding to beta", RefusedAdd("bound add", R"("project":"beta")")},
      {"adding with no project", RefusedAdd("bound no project", R"("no_project":true)")},
      {"listing beta", ToolCallMessage(1, "list_entries", R"({"project":"beta"})")},
      {"listing every project", ToolCallMessage(1, "list_entries", R"({"all_projects":true})")},
      {"showing beta's entry", ToolCallMessage(1, "show_entry", R"({"id":")" + beta_id + "\"}")},
  };
  for (const auto& [name, message] : outside) {
    SCOPED_TRACE(name);
    const HttpAnswer answer = Call(McpRequest(port(), bound_, message));
    EXPECT_EQ(answer.status, 200) << answer;
    EXPECT_NE(answer.body.find(R"("isError":true)"), std::string::npos) << answer;
    EXPECT_EQ(answer.body.find("Beta's own"), std::string::npos) << answer;
  }
  // Inside alpha it works, and an add with no project lands in alpha.
  const HttpAnswer own = Call(McpRequest(
      port(), bound_,
      ToolCallMessage(1, "add_entry", R"({"kind":"decision","summary":"Alpha's own"})")));
  ASSERT_TRUE(ToolSucceeded(own.body)) << own;
  const HttpAnswer listed =
      Call(McpRequest(port(), bound_, ToolCallMessage(2, "list_entries", "{}")));
  EXPECT_TRUE(ToolSucceeded(listed.body)) << listed;
  EXPECT_NE(listed.body.find("Alpha's own"), std::string::npos) << listed;
  EXPECT_EQ(listed.body.find(beta_id), std::string::npos) << listed;
  // The read token reads, and the server's own origin is welcome.
  EXPECT_TRUE(
      ToolSucceeded(Call(McpRequest(port(), reader_,
                                    ToolCallMessage(3, "list_entries", R"({"all_projects":true})"),
                                    {"Origin: http://" + own_host}))
                        .body));

  const std::map<std::string, Row> stored = ReadEntries(db());
  EXPECT_EQ(stored.size(), 2u);
  for (const auto& [id, row] : stored) {
    EXPECT_EQ(row.summary.find(kRefused), std::string::npos) << row.summary;
    if (row.summary == "Alpha's own") {
      EXPECT_EQ(row.project, alpha_);
    }
    if (row.summary == "Beta's own") {
      EXPECT_EQ(row.project, "beta");
    }
  }
  // The access lines: one per answer, its path without the query, the
  // token's name and never its secret, nor a cookie or a query.
  EXPECT_EQ(
      Call(RequestBytes("GET", "/?search=query-text", port(), {"Cookie: jotline_token=" + writer_}))
          .status,
      200);
  const std::string log = server_->Log();
  for (const std::string& secret : {writer_, reader_, bound_, altered}) {
    EXPECT_EQ(log.find(secret.substr(secret.size() - 64)), std::string::npos) << log;
  }
  EXPECT_EQ(log.find("query-text"), std::string::npos) << log;
  static const std::regex kAccessLine(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ [A-Z-]+ [^ ?]+ \d{3} \d+ms token=[A-Za-z0-9._-]+)");
  std::istringstream lines(log);
  std::string line;
  std::getline(lines, line);  // the listening line
  int access_lines = 0;
  while (std::getline(lines, line)) {
    EXPECT_TRUE(std::regex_match(line, kAccessLine)) << line;
    ++access_lines;
  }
  EXPECT_GE(access_lines, static_cast<int>(rows.size() + outside.size()));
  EXPECT_NE(log.find(" GET / 200 "), std::string::npos) << log;
  EXPECT_NE(log.find(" POST /mcp 403 "), std::string::npos) << log;
  EXPECT_NE(log.find("token=bound"), std::string::npos) << log;
}

// A token revoked while servers run is refused at its next request, by
// every server of the journal, on connections kept alive across the revoke
// too, over /mcp and through the page's sign-in cookie alike.
TEST_F(AuthTest, ARevokeEndsTheTokenAndItsSignInAtOnce) {
  const std::string gone = Token(db(), "gone", "write");
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  ASSERT_EQ(Call(McpRequest(port(), gone, ping)).status, 200);

  const HttpAnswer login =
      Call(RequestBytes("POST", "/login", port(),
                        {"Content-Type: application/x-www-form-urlencoded"}, "token=" + gone));
  ASSERT_EQ(login.status, 303) << login;
  EXPECT_EQ(login.Header("location"), "./") << login;
  const std::string set_cookie = login.Header("set-cookie");
  EXPECT_EQ(set_cookie, "jotline_token=" + gone + "; Path=/; HttpOnly; SameSite=Strict") << login;
  const std::string cookie = "Cookie: jotline_token=" + gone;
  const HttpAnswer page = Call(RequestBytes("GET", "/", port(), {cookie}));
  EXPECT_EQ(page.status, 200) << page;
  // Connections kept alive across the revoke, to this server and to a
  // second one on the same journal.
  std::unique_ptr<ServeProcess> second = Serve(db(), {});
  ASSERT_GT(second->port(), 0);
  HttpConnection kept(port());
  HttpConnection kept_second(second->port());
  for (auto [connection, at] :
       {std::pair{&kept, port()}, std::pair{&kept_second, second->port()}}) {
    const std::optional<HttpAnswer> before = connection->RoundTrip(McpRequest(at, gone, ping));
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(before->status, 200) << *before;
  }

  const RunResult revoked = RunJotline({"token", "revoke", "gone", "--db", db()}, Env(db()), cwd());
  ASSERT_EQ(revoked.status, 0) << revoked.err;
  EXPECT_EQ(revoked.out, "{\"name\":\"gone\",\"status\":\"revoked\"}\n");

  const HttpAnswer refused = Call(McpRequest(port(), gone, ping));
  EXPECT_EQ(refused.status, 401) << refused;
  EXPECT_EQ(refused.Header("www-authenticate"), kInvalid) << refused;
  for (auto [connection, at] :
       {std::pair{&kept, port()}, std::pair{&kept_second, second->port()}}) {
    const std::optional<HttpAnswer> after = connection->RoundTrip(McpRequest(at, gone, ping));
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->status, 401) << *after;
  }
  const HttpAnswer signed_out = Call(RequestBytes("GET", "/", port(), {cookie}));
  EXPECT_EQ(signed_out.status, 303) << signed_out;
  EXPECT_EQ(signed_out.Header("location"), "login") << signed_out;
  const HttpAnswer relogin =
      Call(RequestBytes("POST", "/login", port(),
                        {"Content-Type: application/x-www-form-urlencoded"}, "token=" + gone));
  EXPECT_EQ(relogin.status, 401) << relogin;
  EXPECT_NE(relogin.body.find("That token is not valid."), std::string::npos) << relogin;
  EXPECT_TRUE(relogin.Values("set-cookie").empty()) << relogin;
}

// --no-auth serves without a token on loopback only; the flag errors are
// the program's one JSON line.
TEST_F(AuthTest, NoAuthIsForLoopbackOnly) {
  server_.reset();
  std::unique_ptr<ServeProcess> open = Serve(db(), {"--no-auth"});
  ASSERT_GT(open->port(), 0);
  HttpConnection connection(open->port());
  const std::optional<HttpAnswer> answer = connection.RoundTrip(
      McpRequest(open->port(), "",
                 ToolCallMessage(1, "add_entry", R"({"kind":"decision","summary":"Open"})")));
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(ToolSucceeded(answer->body)) << *answer;

  const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
      {{"--no-auth", "--listen", "0.0.0.0:0"}, "--no-auth needs a loopback --listen address"},
      {{"--no-auth", "--listen", "[::]:0"}, "--no-auth needs a loopback --listen address"},
      {{"--tls-cert", tmp() + "/cert.pem"}, "--tls-cert and --tls-key go together"},
      {{"--tls-key", tmp() + "/key.pem"}, "--tls-cert and --tls-key go together"},
  };
  for (const auto& [flags, message] : refused) {
    SCOPED_TRACE(message);
    std::vector<std::string> args = {"serve", "--db", db()};
    args.insert(args.end(), flags.begin(), flags.end());
    const RunResult run = RunJotline(args, Env(db()), cwd());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "{\"error\":\"" + message + "\"}\n");
  }
}

}  // namespace
}  // namespace jot::testing
