/*
 * Drives an Endpoint in process, with requests built by hand and no socket, over a real journal
 * file in a temporary directory. SetUp makes the journal and its four tokens, closes it and starts
 * the endpoint; a test that needs other options calls Start again over the same file. Requests are
 * built by Post or Request and go through Handle, and the checks read the status, headers, body
 * and token name of the response.
 */
#include "serve/endpoint.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "commands/commands.h"
#include "journal/token.h"
#include "journal/token_crypto.h"
#include "report/page.h"
#include "report/sign_in_page.h"
#include "support/test_support.h"

namespace jot::serve {
namespace {

using http::HttpHeader;
using http::HttpRequest;
using http::HttpResponse;

// The bare member, without braces of its own, so that ModernCall can put it inside params. It is
// what sets a modern call apart from the legacy one that Call writes, and its version is the one
// the mirrored header must repeat.
constexpr char kModernMeta[] = R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
                               R"("io.modelcontextprotocol/clientCapabilities":{}})";

// Both arguments are pasted in as they stand: the tool name must need no escaping, and the
// arguments must already be a JSON object. The id is fixed at 7, which the expected error bodies
// repeat.
std::string Call(std::string_view tool, std::string_view arguments) {
  return R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":")" + std::string(tool) +
         R"(","arguments":)" + std::string(arguments) + "}}";
}

std::string ModernCall(std::string_view tool, std::string_view arguments) {
  // The two closing braces end params and then the message, so the meta member lands beside name
  // and arguments.
  return R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":")" + std::string(tool) +
         R"(","arguments":)" + std::string(arguments) + "," + kModernMeta + "}}";
}

// Names are compared with their case, so a test must spell a header as the answer does: Allow, not
// allow. The pointer leads into the response and is good only as long as that lives; of repeated
// headers the first is found.
const std::string* Header(const HttpResponse& response, std::string_view name) {
  for (const HttpHeader& header : response.headers) {
    if (header.name == name) return &header.value;
  }
  return nullptr;
}

// A missing header reads as (none), so a table can expect its absence with a plain comparison, and
// an empty value is still told apart from it.
std::string HeaderOr(const HttpResponse& response, std::string_view name) {
  const std::string* value = Header(response, name);
  return value != nullptr ? *value : "(none)";
}

// A journal file with four tokens, and a handler over it as one worker of
// `jotline serve --listen 127.0.0.1:...` has.
class EndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Goes in before the first token is made or checked.
    journal::InstallTokenCrypto(journal::OpenSslTokenCrypto());
    db_ = dir_.Join("journal.db");
    auto store = commands::OpenStore(db_);
    ASSERT_TRUE(store.ok()) << base::Message(store.status());
    // Each row ends in a pointer to the fixture member that keeps the token's text. The loop works
    // on copies of the tuples, but the pointer still reaches the member.
    for (auto [name, scope, project, text] :
         {std::tuple{"ci", journal::TokenScope::kWrite, "", &writer_},
          std::tuple{"viewer", journal::TokenScope::kRead, "", &reader_},
          std::tuple{"alpha-bot", journal::TokenScope::kWrite, "alpha", &bound_},
          std::tuple{"gone", journal::TokenScope::kWrite, "", &revoked_}}) {
      absl::StatusOr<std::string> token = journal::AddToken(**store, name, scope, project);
      ASSERT_TRUE(token.ok()) << base::Message(token.status());
      *text = *token;
    }
    // Revoked after it was made, so revoked_ holds a well-formed token that was once live, and a
    // refusal of it is due to the revocation and not to its shape.
    ASSERT_TRUE(journal::RevokeToken(**store, "gone").ok());
    ASSERT_TRUE((*store)->Close().ok());
    Start(EndpointOptions{});
  }

  // The db and loopback values are overwritten whatever the caller passed, so a test sets only
  // what it varies. A second call replaces the endpoint, while the entries and tokens stay in the
  // journal file.
  void Start(EndpointOptions options) {
    options.db = db_;
    options.access.loopback = true;
    absl::StatusOr<std::unique_ptr<Endpoint>> endpoint = Endpoint::Create(std::move(options));
    // A failed ASSERT leaves Start only; the test that called it goes on.
    ASSERT_TRUE(endpoint.ok()) << base::Message(endpoint.status());
    endpoint_ = *std::move(endpoint);
  }

  static HttpRequest Request(std::string method, std::string target,
                             std::vector<HttpHeader> headers = {}, std::string body = "") {
    HttpRequest request;
    request.method = std::move(method);
    request.target = std::move(target);
    request.headers = {{"host", "127.0.0.1:8787"}};
    for (HttpHeader& header : headers) request.headers.push_back(std::move(header));
    request.body = std::move(body);
    return request;
  }

  // A POST to /mcp with `token` (none when empty) and JSON.
  HttpRequest Post(std::string body, const std::string& token, std::vector<HttpHeader> headers = {},
                   std::string target = "/mcp") {
    // Added to the given headers, not put in place of one: a row that passes its own content-type
    // or authorization sends two of them, which is how the tables reach the 400 for a repeated
    // header.
    headers.push_back({"content-type", "application/json"});
    if (!token.empty()) headers.push_back({"authorization", "Bearer " + token});
    return Request("POST", std::move(target), std::move(headers), std::move(body));
  }

  HttpResponse Handle(const HttpRequest& request) { return endpoint_->Handle(request); }

  // Declared before endpoint_ and so destroyed after it: the endpoint lets go of the journal file
  // while the directory object still exists.
  testing::TempDir dir_;
  std::string db_;
  // SetUp fills these in: the first may write anywhere, the second only read, the third write in
  // project alpha, and the fourth is revoked.
  std::string writer_;
  std::string reader_;
  std::string bound_;
  std::string revoked_;
  std::unique_ptr<Endpoint> endpoint_;
};

struct Expected {
  int status;
  std::string challenge;  // WWW-Authenticate, "(none)" for none
  // A part of the body, from a single word up to the whole JSON-RPC error.
  std::string body_has;
};

// Status, challenge and text together show which check refused a request. The access rules and the
// project binding answer without a challenge, the token check with 401 and one, and the scope
// check with 403 and one.
TEST_F(EndpointTest, McpAccessIsDecidedBeforeTheSession) {
  const std::string add = Call("add_entry", R"({"kind":"decision","summary":"refused"})");
  const std::string list = Call("list_entries", "{}");
  struct Case {
    const char* what;
    HttpRequest request;
    Expected expected;
  };
  // The cookie row sends a live write token and still gets the answer of a request with no token,
  // as /mcp looks at the Bearer header alone. A null origin passes only together with
  // sec-fetch-site: same-origin; the two rows after that one change the header or drop it, and get
  // 403.
  const Case cases[] = {
      {"no token", Post(list, ""), {401, R"(Bearer realm="jotline")", "-32001"}},
      {"a token that is none",
       Post(list, "jtk_0000000000000000_" + std::string(64, '0')),
       {401, R"(Bearer realm="jotline", error="invalid_token")", "invalid_token"}},
      {"a revoked token",
       Post(list, revoked_),
       {401, R"(Bearer realm="jotline", error="invalid_token")", "invalid_token"}},
      {"a cookie is no token here",
       Post(list, "", {{"cookie", "jotline_token=" + writer_}}),
       {401, R"(Bearer realm="jotline")", "-32001"}},
      {"a read token writing",
       Post(add, reader_),
       {403, R"(Bearer realm="jotline", error="insufficient_scope")",
        R"({"jsonrpc":"2.0","id":7,"error":{"code":-32001,"message":"insufficient_scope: token viewer may only read"}})"}},
      {"a read token reading", Post(list, reader_), {200, "(none)", R"("result")"}},
      {"a bound token reaching another project",
       Post(list, bound_, {}, "/mcp?project=beta"),
       {403, "(none)", "bound to another project"}},
      {"a bound token in its own project",
       Post(list, bound_, {}, "/mcp?project=alpha"),
       {200, "(none)", R"("result")"}},
      {"another site's page",
       Post(list, writer_, {{"origin", "https://evil.example"}}),
       {403, "(none)", "origin"}},
      {"the server's own origin",
       Post(list, writer_, {{"origin", "http://127.0.0.1:8787"}}),
       {200, "(none)", R"("result")"}},
      {"a page of its own, sent without a referrer",
       Post(list, writer_, {{"origin", "null"}, {"sec-fetch-site", "same-origin"}}),
       {200, "(none)", R"("result")"}},
      {"a null origin from elsewhere",
       Post(list, writer_, {{"origin", "null"}, {"sec-fetch-site", "cross-site"}}),
       {403, "(none)", "origin"}},
      {"a null origin alone", Post(list, writer_, {{"origin", "null"}}), {403, "(none)", "origin"}},
      {"a rebinding host name",
       [&] {
         HttpRequest request = Post(list, writer_);
         // Replaced, not added: a second Host would get 400 for the repeat instead of 403 for its
         // name.
         request.headers[0].value = "evil.example:8787";
         return request;
       }(),
       {403, "(none)", "host"}},
      {"two Authorization headers",
       Post(list, writer_, {{"authorization", "Bearer " + reader_}}),
       {400, "(none)", "authorization"}},
      {"two Content-Type headers",
       Post(list, writer_, {{"content-type", "application/json"}}),
       {400, "(none)", "content-type"}},
  };
  for (const Case& c : cases) {
    const HttpResponse response = Handle(c.request);
    EXPECT_EQ(response.status, c.expected.status) << c.what << ": " << response.body;
    EXPECT_EQ(HeaderOr(response, "WWW-Authenticate"), c.expected.challenge) << c.what;
    EXPECT_NE(response.body.find(c.expected.body_has), std::string::npos)
        << c.what << ": " << response.body;
    // Each answer, served or refused, is searched for all four tokens, not just for the one that
    // was sent.
    for (const std::string* secret : {&writer_, &reader_, &bound_, &revoked_}) {
      EXPECT_EQ(response.body.find(*secret), std::string::npos) << c.what << " shows a token";
    }
  }
  // The refused add stored nothing.
  const HttpResponse listed = Handle(Post(list, writer_));
  // The word is the summary of the add that the read token sent; finding it would mean that the
  // entry was stored in spite of the 403.
  EXPECT_EQ(listed.body.find("refused"), std::string::npos) << listed.body;
  EXPECT_EQ(listed.token_name, "ci");
}

// A message with the meta member has to repeat its version, method and tool name in headers, while
// a legacy one may leave them out.
TEST_F(EndpointTest, ModernMessagesMirrorTheirHeaders) {
  const std::string body = ModernCall("list_entries", "{}");
  // The order matters: rows take the first two, version and method, by index and put a name header
  // of their own after them.
  const std::vector<HttpHeader> mirrored = {{"mcp-protocol-version", "2026-07-28"},
                                            {"mcp-method", "tools/call"},
                                            {"mcp-name", "list_entries"}};
  struct Case {
    const char* what;
    std::string body;
    std::vector<HttpHeader> headers;
    int status;
    std::string body_has;
  };
  // The HTTP status alone does not tell success: an unknown tool gets 200 with an error code in
  // the body, an unknown method 404. A version never spoken gets the same code, -32022, whether
  // the header or the body names it.
  const Case cases[] = {
      {"all mirrored", body, mirrored, 200, R"("resultType":"complete")"},
      {"the name in base64",
       body,
       {mirrored[0], mirrored[1], {"mcp-name", "=?base64?bGlzdF9lbnRyaWVz?="}},
       200,
       R"("resultType":"complete")"},
      {"no headers",
       body,
       {},
       400,
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32020,"message":"Header mismatch: the MCP-Protocol-Version header is missing"}})"},
      {"another name",
       body,
       {mirrored[0], mirrored[1], {"mcp-name", "add_entry"}},
       400,
       "the Mcp-Name header does not match the body"},
      {"legacy without headers", Call("list_entries", "{}"), {}, 200, R"("result")"},
      {"legacy naming a version never spoken",
       Call("list_entries", "{}"),
       {{"mcp-protocol-version", "2023-01-01"}},
       400,
       R"("code":-32022)"},
      {"a version never spoken in the body",
       R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2099-01-01"}}})",
       {},
       400,
       R"("code":-32022)"},
      {"not JSON", "{", {}, 400, R"("code":-32700)"},
      {"not a request", "[]", {}, 400, R"("code":-32600)"},
      {"an unknown method",
       R"({"jsonrpc":"2.0","id":1,"method":"resources/list"})",
       {},
       404,
       R"("code":-32601)"},
      {"an unknown tool", Call("drop_tables", "{}"), {}, 200, R"("code":-32602)"},
  };
  for (const Case& c : cases) {
    const HttpResponse response = Handle(Post(c.body, writer_, c.headers));
    EXPECT_EQ(response.status, c.status) << c.what << ": " << response.body;
    EXPECT_EQ(HeaderOr(response, "Content-Type"), "application/json") << c.what;
    EXPECT_NE(response.body.find(c.body_has), std::string::npos) << c.what << ": " << response.body;
    // No answer hands out a session id, so a client has nothing to carry from one post to the
    // next.
    EXPECT_EQ(Header(response, "Mcp-Session-Id"), nullptr) << c.what;
  }
}

TEST_F(EndpointTest, McpTakesOnlyJsonPosts) {
  const std::string list = Call("list_entries", "{}");
  struct Case {
    const char* what;
    HttpRequest request;
    int status;
    std::string allow;
  };
  // Rewrites the content-type that Post has added. Adding another would get 400 for the repeat,
  // and the type itself would not be judged.
  auto with_type = [&](const std::string& type) {
    HttpRequest request = Post(list, writer_);
    for (HttpHeader& header : request.headers) {
      if (header.name == "content-type") header.value = type;
    }
    return request;
  };
  // The media type is matched without regard to case or parameters, so Application/JSON;
  // charset=utf-8 passes. The row without a type uses Request, since Post adds one itself. The two
  // 404 rows send no token, which shows that an unknown path is answered without asking for one.
  const Case cases[] = {
      {"GET", Request("GET", "/mcp", {{"authorization", "Bearer " + writer_}}), 405, "POST"},
      {"DELETE", Request("DELETE", "/mcp", {{"authorization", "Bearer " + writer_}}), 405, "POST"},
      {"text/plain", with_type("text/plain"), 415, "(none)"},
      {"no type", Request("POST", "/mcp", {{"authorization", "Bearer " + writer_}}, list), 415,
       "(none)"},
      {"a type with parameters", with_type("Application/JSON; charset=utf-8"), 200, "(none)"},
      {"an Accept of HTML only", Post(list, writer_, {{"accept", "text/html"}}), 406, "(none)"},
      {"the SDK's Accept", Post(list, writer_, {{"accept", "application/json, text/event-stream"}}),
       200, "(none)"},
      {"any Accept", Post(list, writer_, {{"accept", "*/*"}}), 200, "(none)"},
      {"a notification", Post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})", writer_),
       202, "(none)"},
      {"another path", Request("GET", "/mcp/x"), 404, "(none)"},
      {"no path of ours", Request("GET", "/index.html"), 404, "(none)"},
  };
  for (const Case& c : cases) {
    const HttpResponse response = Handle(c.request);
    EXPECT_EQ(response.status, c.status) << c.what << ": " << response.body;
    EXPECT_EQ(HeaderOr(response, "Allow"), c.allow) << c.what;
    // A notification has no id and so gets no JSON-RPC reply: its 202 must come with an empty
    // body.
    if (c.status == 202) {
      EXPECT_EQ(response.body, "") << c.what;
    }
  }
}

// The add names no project, so only the token's binding can put the entry in alpha. The unbound
// writer then lists alpha to prove that it did.
TEST_F(EndpointTest, ABoundTokenAddsIntoItsProject) {
  const HttpResponse added =
      Handle(Post(Call("add_entry", R"({"kind":"decision","summary":"bound add"})"), bound_));
  ASSERT_EQ(added.status, 200) << added.body;
  ASSERT_NE(added.body.find(R"("status":"created")"), std::string::npos) << added.body;
  const HttpResponse listed = Handle(Post(Call("list_entries", R"({"project":"alpha"})"), writer_));
  EXPECT_NE(listed.body.find("bound add"), std::string::npos) << listed.body;
  const HttpResponse elsewhere =
      Handle(Post(Call("list_entries", R"({"project":"beta"})"), bound_));
  // A foreign project named in the arguments comes back as a tool result marked isError, whereas
  // one named in the URL gets a 403, as in the access table.
  EXPECT_NE(elsewhere.body.find(R"("isError":true)"), std::string::npos) << elsewhere.body;
}

// The writer is unbound and the add names no project, so only the URL can have chosen one. The
// query is percent-decoded: gamma%2Fweb is listed as gamma/web.
TEST_F(EndpointTest, TheEndpointsProjectIsTheDefaultOfCallsThatNameNone) {
  const HttpResponse added =
      Handle(Post(Call("add_entry", R"({"kind":"decision","summary":"in gamma"})"), writer_, {},
                  "/mcp?project=gamma%2Fweb"));
  ASSERT_EQ(added.status, 200) << added.body;
  const HttpResponse listed =
      Handle(Post(Call("list_entries", R"({"project":"gamma/web"})"), writer_));
  EXPECT_NE(listed.body.find("in gamma"), std::string::npos) << listed.body;
  const HttpResponse repeated =
      Handle(Post(Call("list_entries", "{}"), writer_, {}, "/mcp?project=a&project=b"));
  // Two values leave no single default, and the request is refused instead of one of them being
  // picked.
  EXPECT_EQ(repeated.status, 400) << repeated.body;
}

TEST_F(EndpointTest, BackupIsOfferedOnlyWithABackupDirectory) {
  const std::string tools_list = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
  // Projects over HTTP are names: no result schema holds them to a path.
  const HttpResponse listed = Handle(Post(tools_list, writer_));
  // Makes sure that the schemas do describe a project; without this the next check could pass on a
  // list that has none.
  EXPECT_NE(listed.body.find(R"("project":{)"), std::string::npos);
  // This pattern admits only an empty string or one that begins with a slash, so a schema holding
  // it would turn away the project alpha.
  EXPECT_EQ(listed.body.find("^(/.*)?$"), std::string::npos);
  EXPECT_EQ(Handle(Post(tools_list, writer_)).body.find(R"("name":"backup")"), std::string::npos);
  EndpointOptions options;
  options.backup_dir = dir_.Join("backups");
  testing::MakeDirs(options.backup_dir);
  // The tool set is made in Create, so a changed backup_dir takes a new endpoint.
  Start(std::move(options));
  EXPECT_NE(Handle(Post(tools_list, writer_)).body.find(R"("name":"backup")"), std::string::npos);
}

TEST_F(EndpointTest, NoAuthActsAsAnUnboundWriter) {
  EndpointOptions options;
  options.no_auth = true;
  Start(std::move(options));
  // With an empty token Post sends no authorization header at all, and the add must still be let
  // through.
  const HttpResponse added =
      Handle(Post(Call("add_entry", R"({"kind":"decision","summary":"open"})"), ""));
  EXPECT_EQ(added.status, 200) << added.body;
  EXPECT_EQ(added.token_name, "-");
  // No cookie and no token either: with tokens in force this request would get a 303 to the
  // sign-in form.
  EXPECT_EQ(Handle(Request("GET", "/")).status, 200);
}

TEST_F(EndpointTest, SignInSetsTheTokenCookieAndSignOutClearsIt) {
  const HttpResponse form = Handle(Request("GET", "/login"));
  EXPECT_EQ(form.status, 200);
  // An empty message gives the plain form; a refused sign-in below gets the same page with a
  // message in it.
  EXPECT_EQ(form.body, report::SignInPage(""));
  EXPECT_EQ(HeaderOr(form, "Content-Security-Policy"), report::kSignInPageContentSecurityPolicy);
  EXPECT_EQ(HeaderOr(form, "X-Frame-Options"), "DENY");

  // Secure is expected only over TLS, because it keeps a browser from sending the cookie over
  // plain HTTP.
  for (bool tls : {false, true}) {
    HttpRequest request =
        Request("POST", "/login", {{"content-type", "application/x-www-form-urlencoded"}},
                "token=" + reader_);
    request.tls = tls;
    const HttpResponse signed_in = Handle(request);
    EXPECT_EQ(signed_in.status, 303) << signed_in.body;
    // Resolved against /login this is /, and behind a proxy that serves /journal/login it is
    // /journal/.
    EXPECT_EQ(HeaderOr(signed_in, "Location"), "./");
    EXPECT_EQ(HeaderOr(signed_in, "Set-Cookie"), "jotline_token=" + reader_ +
                                                     "; Path=/; HttpOnly; SameSite=Strict" +
                                                     (tls ? "; Secure" : ""));

    // The sign-in request is reused with its method, body and tls flag. It carries no cookie, so
    // signing out must work without one.
    request.target = "/logout";
    const HttpResponse signed_out = Handle(request);
    EXPECT_EQ(signed_out.status, 303);
    EXPECT_EQ(HeaderOr(signed_out, "Location"), "login");
    // Max-Age=0 makes the browser drop the cookie, but only if the path is the one it was set
    // with; with another path the old cookie would stay.
    EXPECT_EQ(HeaderOr(signed_out, "Set-Cookie"),
              std::string("jotline_token=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict") +
                  (tls ? "; Secure" : ""));
  }

  // A revoked, an unknown, a missing and a repeated token get the same page, so the answer does
  // not tell which it was. The last body repeats a live token and is still refused. The
  // std::string casts give the list one element type, which the loop needs.
  for (const std::string& body : {"token=" + revoked_, std::string("token=nope"), std::string(""),
                                  "token=" + writer_ + "&token=" + writer_}) {
    const HttpResponse refused = Handle(
        Request("POST", "/login", {{"content-type", "application/x-www-form-urlencoded"}}, body));
    EXPECT_EQ(refused.status, 401) << body;
    EXPECT_EQ(refused.body, report::SignInPage("That token is not valid.")) << body;
    EXPECT_EQ(Header(refused, "Set-Cookie"), nullptr) << body;
  }
}

TEST_F(EndpointTest, ThePageNeedsASignInAndTakesTheReportsFilters) {
  // The bound token puts this entry in alpha without naming it, and the unbound one names beta for
  // the next. The filter rows below count on one entry in each project.
  ASSERT_EQ(
      Handle(Post(Call("add_entry", R"({"kind":"decision","summary":"in alpha"})"), bound_)).status,
      200);
  ASSERT_EQ(
      Handle(Post(Call("add_entry", R"({"kind":"decision","summary":"in beta","project":"beta"})"),
                  writer_))
          .status,
      200);

  const HttpResponse away = Handle(Request("GET", "/"));
  EXPECT_EQ(away.status, 303);
  EXPECT_EQ(HeaderOr(away, "Location"), "login");
  // Only the status is checked: a revoked cookie leads back to the form just as no cookie does.
  const HttpResponse stale = Handle(Request("GET", "/", {{"cookie", "jotline_token=" + revoked_}}));
  EXPECT_EQ(stale.status, 303);
  // The header the request was sent with wins over a cookie left from an
  // earlier sign-in.
  const HttpResponse bearer = Handle(
      Request("GET", "/",
              {{"authorization", "Bearer " + reader_}, {"cookie", "jotline_token=" + revoked_}}));
  EXPECT_EQ(bearer.status, 200);
  EXPECT_EQ(bearer.token_name, "viewer");

  // The token's cookie stands behind another in the same header, so the lookup has to go through
  // the pairs.
  const HttpResponse page =
      Handle(Request("GET", "/", {{"cookie", "theme=dark; jotline_token=" + reader_}}));
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_NE(page.body.find("in alpha"), std::string::npos);
  EXPECT_NE(page.body.find("in beta"), std::string::npos);
  EXPECT_NE(page.body.find("?project=alpha"), std::string::npos) << "projects link to the page";
  EXPECT_EQ(page.token_name, "viewer");
  EXPECT_EQ(HeaderOr(page, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(HeaderOr(page, "Content-Security-Policy"), report::kPageContentSecurityPolicy);
  EXPECT_EQ(HeaderOr(page, "Cache-Control"), "no-store");
  EXPECT_EQ(HeaderOr(page, "X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(HeaderOr(page, "Referrer-Policy"), "no-referrer");
  EXPECT_EQ(HeaderOr(page, "X-Frame-Options"), "DENY");

  struct Case {
    std::string target;
    std::string token;
    int status;
    std::vector<std::string> has;
    std::vector<std::string> lacks;
  };
  // An unknown parameter is ignored, and a filter that matches nothing still gives 200. The bound
  // caller sees alpha alone when it names no project and gets 403 when it names beta. Values are
  // percent-decoded, so in%20alpha finds the words in alpha, and %3Cb%3E is a date of <b>, refused
  // with 400.
  const Case cases[] = {
      {"/?project=beta&unknown=1", reader_, 200, {"in beta"}, {"in alpha"}},
      {"/?search=in%20alpha", reader_, 200, {"in alpha"}, {"in beta"}},
      {"/?kind=release", reader_, 200, {}, {"in alpha", "in beta"}},
      {"/", bound_, 200, {"in alpha"}, {"in beta"}},
      {"/?project=beta", bound_, 403, {"403"}, {"in beta"}},
      {"/?date=%3Cb%3E", reader_, 400, {"date must be YYYY-MM-DD"}, {}},
      {"/?tag=a&tag=b", reader_, 400, {"tag is given more than once"}, {}},
      {"/?date=2027-01-01&since=2027-01-01", reader_, 400, {"--date cannot be combined"}, {}},
  };
  for (const Case& c : cases) {
    const HttpResponse response =
        Handle(Request("GET", c.target, {{"authorization", "Bearer " + c.token}}));
    EXPECT_EQ(response.status, c.status) << c.target << ": " << response.body;
    // Holds for the 400 and 403 rows as well: on this path errors are pages, not JSON.
    EXPECT_EQ(HeaderOr(response, "Content-Type"), "text/html; charset=utf-8") << c.target;
    for (const std::string& text : c.has) {
      EXPECT_NE(response.body.find(text), std::string::npos) << c.target << " lacks " << text;
    }
    for (const std::string& text : c.lacks) {
      EXPECT_EQ(response.body.find(text), std::string::npos) << c.target << " has " << text;
    }
  }
}

// A recap tells of a whole day, every project in it: a caller held to one
// project never sees one.
TEST_F(EndpointTest, ABoundCallersPageShowsNoRecap) {
  // The recap's timezone argument and gmtime_r below use UTC too, so that the test reckons its day
  // in one zone throughout.
  testing::ScopedEnv zone("JOTLINE_TIMEZONE", "UTC");
  const HttpResponse added =
      Handle(Post(Call("add_entry", R"({"kind":"decision","summary":"in alpha"})"), bound_));
  // The tool's JSON sits inside a JSON string here, so its quotes come with backslashes, and the
  // searched text has to include them.
  const size_t at = added.body.find(R"(\"id\":\")");
  ASSERT_NE(at, std::string::npos) << added.body;
  // The searched text is 9 characters long, backslashes included, and the 26 after it are the
  // entry's id.
  const std::string id = added.body.substr(at + 9, 26);
  // Ten characters of YYYY-MM-DD and the closing zero. strftime leaves the zero out of its count,
  // hence the 10 expected below.
  char today[11];
  const std::time_t now = std::time(nullptr);
  std::tm utc;
  ASSERT_NE(::gmtime_r(&now, &utc), nullptr);
  ASSERT_EQ(std::strftime(today, sizeof today, "%Y-%m-%d", &utc), 10u);
  // Saved with the unbound writer's token, with the entry just added as its source.
  const HttpResponse saved = Handle(
      Post(Call("save_recap", R"({"date":")" + std::string(today) +
                                  R"(","timezone":"UTC","language":"en","model":"m",)"
                                  R"("markdown":"Secret plans of every project","sources":[")" +
                                  id + R"("]})"),
           writer_));
  // Has to be certain before the pages are compared: with no recap stored, the last check would
  // pass without proving anything.
  ASSERT_NE(saved.body.find(R"(\"status\":\"created\")"), std::string::npos) << saved.body;

  // The control: the page does print the recap for an unbound reader, so its absence from the
  // bound caller's page comes from the binding.
  const HttpResponse whole = Handle(Request("GET", "/", {{"authorization", "Bearer " + reader_}}));
  EXPECT_NE(whole.body.find("Secret plans"), std::string::npos) << "an unbound reader sees it";
  const HttpResponse held = Handle(Request("GET", "/", {{"authorization", "Bearer " + bound_}}));
  EXPECT_EQ(held.status, 200);
  // The bound caller's own entry still shows, so the page leaves out the recap and is not merely
  // empty.
  EXPECT_NE(held.body.find("in alpha"), std::string::npos);
  EXPECT_EQ(held.body.find("Secret plans"), std::string::npos);
}

TEST_F(EndpointTest, HealthNeedsNoToken) {
  const HttpResponse health = Handle(Request("GET", "/healthz"));
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, R"({"status":"ok"})");
  EXPECT_EQ(Handle(Request("HEAD", "/healthz")).status, 200);
  const HttpResponse posted = Handle(Request("POST", "/healthz"));
  EXPECT_EQ(posted.status, 405);
  // HEAD is named beside GET, as both are answered above.
  EXPECT_EQ(HeaderOr(posted, "Allow"), "GET, HEAD");

  // A journal that cannot be read says nothing more than that.
  EndpointOptions broken;
  // Set by hand, as this endpoint is made without Start, which would put the good journal's path
  // back into db.
  broken.access.loopback = true;
  broken.db = dir_.Join("not-a-journal.db");
  testing::WriteFile(broken.db, std::string(4096, 'x'));
  absl::StatusOr<std::unique_ptr<Endpoint>> endpoint = Endpoint::Create(broken);
  // Create succeeds even over this file, because the journal is first opened when a request needs
  // it; the failure shows in the answer instead.
  ASSERT_TRUE(endpoint.ok());
  const HttpResponse down = (*endpoint)->Handle(Request("GET", "/healthz"));
  EXPECT_EQ(down.status, 503);
  // The body is compared whole, so neither the file's path nor an error text from the database can
  // slip into it.
  EXPECT_EQ(down.body, R"({"status":"unavailable"})");
}

}  // namespace
}  // namespace jot::serve
