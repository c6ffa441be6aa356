// Passwords never show, however a server journal's URI spells them: in the
// user-info with characters that URIs reserve, percent-encoded, as a query
// parameter under an encoded key, in a URI libpq cannot parse, or kept in a
// service file; given by flag, by JOTLINE_DB or to `jotline mcp`. Messages
// name the journal by its user, hosts, ports and database alone, and keep
// libpq's reason whole where it cannot quote a password.
#include <string>
#include <vector>

#include "base/status.h"
#include "e2e/harness.h"
#include "reliability/reliability.h"

namespace jot::testing {
namespace {

class ServerPasswordTest : public ServerJournalTest {
 protected:
  void SetUp() override {
    ServerJournalTest::SetUp();
    if (HasFatalFailure()) return;
    role_ = UniquePgName("writer");
    const absl::Status status = cluster().CreatePasswordRole(role_, "Right-Pass-0f9e");
    ASSERT_TRUE(status.ok()) << base::Message(status);
    host_ = "?host=" + cluster().directory();
  }

  // Fails the test when any of `pieces` shows in what the run printed.
  static void ExpectHidden(const CommandResult& r, const std::vector<std::string>& pieces) {
    for (const std::string& piece : pieces) {
      EXPECT_EQ(r.out.find(piece), std::string::npos) << piece << "\n" << r;
      EXPECT_EQ(r.err.find(piece), std::string::npos) << piece << "\n" << r;
    }
  }

  std::string role_;
  std::string host_;
};

constexpr char kHidden[] =
    "could not connect; libpq's reason is not shown, as it may quote part of a password: the URI "
    "has an \"@\" past its user-info (in a password, write \"@\" as %40 and \"/\" as %2F)";

TEST_F(ServerPasswordTest, NoSpellingOfAPasswordShows) {
  const std::string named = "postgresql://" + role_ + "@/postgres" + host_;
  const std::string refused = "password authentication failed for user \"" + role_ + "\"";
  const std::string unparsable = "connect postgresql://***: not a valid connection URI: ";
  const struct {
    std::string name;
    std::string uri;
    std::vector<std::string> pieces;  // none of them may show
    std::string message;              // the whole message, or its start
    std::string contains;             // and then this, when not empty
  } cases[] = {
      {"a question mark",
       "postgresql://" + role_ + ":Str0ng?Secret@/postgres" + host_,
       {"Str0ng", "Secret"},
       "connect " + named + ": ",
       refused},
      {"an at sign",
       "postgresql://" + role_ + ":Str0ng@Secret12@/postgres" + host_,
       {"Str0ng", "Secret12"},
       "connect postgresql://***: " + std::string(kHidden),
       ""},
      {"two at signs",
       "postgresql://" + role_ + ":Sec@ret@Tail7@/postgres" + host_,
       {"Sec", "ret", "Tail7"},
       "connect postgresql://***: " + std::string(kHidden),
       ""},
      {"a slash",
       "postgresql://" + role_ + ":Qz/Wx9@/postgres" + host_,
       {"Qz", "Wx9"},
       "connect postgresql://***: " + std::string(kHidden),
       ""},
      {"a hash",
       "postgresql://" + role_ + ":Hash#Tag9@/postgres" + host_,
       {"Hash", "Tag9"},
       "connect " + named + ": ",
       refused},
      {"an encoded at sign",
       "postgresql://" + role_ + ":At%40Sign7@/postgres" + host_,
       {"At%40Sign7", "At@Sign7", "Sign7"},
       "connect " + named + ": ",
       refused},
      {"a query parameter",
       "postgresql://" + role_ + "@/postgres" + host_ + "&password=Qu3ry",
       {"Qu3ry"},
       "connect " + named + ": ",
       refused},
      {"an encoded key",
       "postgresql://" + role_ + "@/postgres" + host_ + "&pass%77ord=Enc0ded",
       {"Enc0ded"},
       "connect " + named + ": ",
       refused},
      {"another encoded key",
       "postgresql://" + role_ + "@/postgres" + host_ + "&%70assword=Enc0ded",
       {"Enc0ded"},
       "connect " + named + ": ",
       refused},
      {"an ampersand in the query",
       "postgresql://" + role_ + "@/postgres" + host_ + "&password=Amp9&Rest9",
       {"Amp9", "Rest9"},
       unparsable + "a query parameter without \"=\"",
       ""},
      {"an ampersand and a key",
       "postgresql://" + role_ + "@/postgres" + host_ + "&password=A&bc=d",
       {"bc"},
       unparsable + "a query parameter that libpq does not know",
       ""},
      {"a bad escape",
       "postgresql://" + role_ + ":Pct%zzTail@/postgres" + host_,
       {"Pct", "Tail"},
       unparsable + "a \"%\" that does not start a %XX escape",
       ""},
      // A short password, or one that is a word of the messages, leaves
      // the reason as libpq gave it.
      {"one letter",
       "postgresql://a:x@/postgres" + host_,
       {},
       "connect postgresql://a@/postgres" + host_ + ": ",
       "role \"a\" does not exist"},
      {"the letter e",
       "postgresql://" + role_ + ":e@/postgres" + host_,
       {},
       "connect " + named + ": ",
       refused},
      {"a word of the message",
       "postgresql://" + role_ + ":role@/postgres" + host_,
       {},
       "connect " + named + ": ",
       refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.uri);
    for (const bool by_flag : {true, false}) {
      SCOPED_TRACE(by_flag ? "--db" : "JOTLINE_DB");
      const CommandResult r =
          by_flag ? Jot({"list", "--db", c.uri})
                  : Jot({"list"},
                        RunOptions{.stdin_data = "", .cwd = "", .env = {{"JOTLINE_DB", c.uri}}});
      const std::string message = CleanFailureMessage(r);
      if (c.contains.empty()) {
        EXPECT_EQ(message, c.message);
      } else {
        EXPECT_TRUE(message.starts_with(c.message)) << message;
        EXPECT_NE(message.find(c.contains, c.message.size()), std::string::npos) << message;
        // libpq's reason is whole: nothing in it was masked.
        EXPECT_EQ(message.find("***", c.message.size()), std::string::npos) << message;
      }
      ExpectHidden(r, c.pieces);
    }
  }
}

TEST_F(ServerPasswordTest, ServiceFilePasswordsDoNotShow) {
  const std::string services = tmp() + "/services.conf";
  WriteFile(services, "[journal]\nhost=" + cluster().directory() +
                          "\ndbname=postgres\nuser=" + role_ + "\npassword=Serv1ceSecret\n");
  const CommandResult r =
      Jot({"list", "--db", "postgresql://?service=journal"},
          RunOptions{.stdin_data = "", .cwd = "", .env = {{"PGSERVICEFILE", services}}});
  const std::string message = CleanFailureMessage(r);
  EXPECT_TRUE(message.starts_with("connect postgresql://: ")) << message;
  EXPECT_NE(message.find("password authentication failed for user \"" + role_ + "\""),
            std::string::npos)
      << message;
  ExpectHidden(r, {"Serv1ceSecret"});
}

// A tool call on a journal that cannot be opened answers with the same
// message, as a result the agent reads.
TEST_F(ServerPasswordTest, McpToolResultsShowNoPassword) {
  const struct {
    std::string uri;
    std::vector<std::string> pieces;
    std::string message;
  } cases[] = {
      {"postgresql://" + role_ + ":Str0ng?Secret@/postgres" + host_,
       {"Str0ng", "Secret"},
       "connect postgresql://" + role_ + "@/postgres" + host_ + ": "},
      {"postgresql://" + role_ + ":Str0ng@Secret12@/postgres" + host_,
       {"Str0ng", "Secret12"},
       "connect postgresql://***: " + std::string(kHidden)},
  };
  const std::string call =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_entries",)"
      R"("arguments":{}}})"
      "\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const CommandResult r = Jot({"mcp", "--db", c.uri}, call);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_NE(r.out.find(R"("isError":true)"), std::string::npos) << r;
    const std::string quoted = JsonText(c.message);
    EXPECT_NE(r.out.find(quoted.substr(1, quoted.size() - 2)), std::string::npos) << r;
    ExpectHidden(r, c.pieces);
  }
}

}  // namespace
}  // namespace jot::testing
