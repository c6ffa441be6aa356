// The held store when its server connection is lost: the store is let go
// and the next call connects anew, a call is run again at most once, and
// only when the command table says a second try is safe.
#include <gtest/gtest.h>

#include <string>

#include "base/json_reader.h"
#include "base/status.h"
#include "commands/commands.h"
#include "commands/held_store.h"
#include "support/flaky_store.h"
#include "support/test_support.h"

namespace jot::commands {
namespace {

using testing::FakeServer;
using testing::kConnectMessage;
using testing::kLostMessage;

// The opener in these tests ignores this text, but HeldStore::Lost hands it to
// journal::ConnectionLost, so it has to read as a server journal for a failure to count as a lost
// connection.
constexpr char kServerUri[] = "postgresql://fake/db";

// Drives a HeldStore against a fake server that can be stopped, restarted or armed with a fault.
// Two counters tell the outcomes apart: attempts_ says how often Run entered the call,
// server_.connects() how often a connection was made.
class HeldStoreRetryTest : public ::testing::Test {
 protected:
  // Uses dir_ while building server_, so dir_ must stay declared before server_.
  HeldStoreRetryTest() : server_(dir_.Join("server.db")) {}

  // The location only steers how Lost judges a failure; whatever it is, the connection comes from
  // server_. The opener captures the fixture, so the HeldStore must not outlive it.
  HeldStore Held(const std::string& location = kServerUri) {
    return HeldStore(location, [this](const std::string&) { return server_.Connect(); });
  }

  // One store call as a command's core makes it; counts its attempts.
  absl::StatusOr<CommandResult> Read(HeldStore& held, bool retry) {
    // Hands the store's own status back unchanged, because Run decides from it whether the
    // connection was lost. An entry that is not found still counts as success here.
    return held.Run(retry, [this](journal::Store& store) -> absl::StatusOr<CommandResult> {
      ++attempts_;
      journal::Entry entry;
      absl::StatusOr<bool> found = store.FindEntry("NOSUCHID", &entry);
      if (!found.ok()) return found.status();
      return CommandResult{};
    });
  }

  static std::string MessageOf(const absl::StatusOr<CommandResult>& result) {
    return result.ok() ? "ok" : std::string(base::Message(result.status()));
  }

  testing::TempDir dir_;
  FakeServer server_;
  // Read only adds to this, so a test that counts a later phase sets it back to 0 first.
  int attempts_ = 0;
};

TEST_F(HeldStoreRetryTest, ALostConnectionIsLetGoAndTheNextCallConnectsAnew) {
  HeldStore held = Held();
  EXPECT_EQ(MessageOf(Read(held, false)), "ok");
  EXPECT_EQ(MessageOf(Read(held, false)), "ok");
  EXPECT_EQ(server_.connects(), 1);

  server_.Restart();
  // Without retry the loss itself is the answer, yet Run has already dropped the store, which is
  // why the following call succeeds on connection number 2.
  EXPECT_EQ(MessageOf(Read(held, false)), kLostMessage);
  EXPECT_EQ(MessageOf(Read(held, false)), "ok");
  EXPECT_EQ(server_.connects(), 2);
}

TEST_F(HeldStoreRetryTest, AServerThatIsDownAnswersWithItsConnectErrorUntilItIsBack) {
  HeldStore held = Held();
  ASSERT_EQ(MessageOf(Read(held, false)), "ok");
  server_.Stop();
  attempts_ = 0;
  // The held connection is cut off: a retried call meets the connect error.
  EXPECT_EQ(MessageOf(Read(held, true)), kConnectMessage);
  // Only the first attempt entered the call. The second ended in Get, whose connect error replaced
  // the lost-connection message.
  EXPECT_EQ(attempts_, 1);
  // No store is held any more, so Get fails before the call is entered, whatever `retry` says.
  for (const bool retry : {true, false, true}) {
    EXPECT_EQ(MessageOf(Read(held, retry)), kConnectMessage);
  }
  EXPECT_EQ(attempts_, 1) << "no call is tried without a connection";
  server_.Start();
  EXPECT_EQ(MessageOf(Read(held, false)), "ok");
  // One connection from before the stop and one after the start; the refused tries in between are
  // not counted.
  EXPECT_EQ(server_.connects(), 2);
}

TEST_F(HeldStoreRetryTest, ARetrySafeCallRunsOnceMoreOnANewConnection) {
  HeldStore held = Held();
  ASSERT_EQ(MessageOf(Read(held, false)), "ok");
  // The second try must happen whether the connection broke before the request went out or after
  // the work was done, since Run sees only a lost connection in both cases.
  for (const FakeServer::Fault fault :
       {FakeServer::Fault::kLostBeforeSent, FakeServer::Fault::kLostAfterDone}) {
    attempts_ = 0;
    const int connects = server_.connects();
    server_.Arm(fault);
    EXPECT_EQ(MessageOf(Read(held, true)), "ok");
    EXPECT_EQ(attempts_, 2);
    // The fault hits the first attempt alone: with 1 connection before the first round, the retry
    // makes it 2, and the second round ends at 3.
    EXPECT_EQ(server_.connects(), connects + 1);
  }
  // Not safe: the store's message, unchanged, and the next call connects.
  attempts_ = 0;
  server_.Arm(FakeServer::Fault::kLostBeforeSent);
  EXPECT_EQ(MessageOf(Read(held, false)), kLostMessage);
  EXPECT_EQ(attempts_, 1);
  EXPECT_EQ(MessageOf(Read(held, false)), "ok");
}

TEST_F(HeldStoreRetryTest, NeverRetriedTwice) {
  HeldStore held = Held();
  const absl::StatusOr<CommandResult> result =
      held.Run(true, [this](journal::Store& store) -> absl::StatusOr<CommandResult> {
        ++attempts_;
        // Breaking the connection inside the call makes the retry fail as well, so attempt 1
        // reaches the `attempt > 0` exit of Run.
        server_.Restart();  // every connection breaks under its call
        journal::Entry entry;
        absl::StatusOr<bool> found = store.FindEntry("NOSUCHID", &entry);
        if (!found.ok()) return found.status();
        return CommandResult{};
      });
  EXPECT_EQ(MessageOf(result), kLostMessage);
  EXPECT_EQ(attempts_, 2);
  // One connection for each attempt; the store of the second is dropped too, but nothing
  // reconnects until another call.
  EXPECT_EQ(server_.connects(), 2);
}

TEST_F(HeldStoreRetryTest, OtherFailuresKeepTheConnection) {
  HeldStore held = Held();
  const absl::StatusOr<CommandResult> refused =
      held.Run(true, [this](journal::Store&) -> absl::StatusOr<CommandResult> {
        // The store is never touched, so the failure comes from the command alone; even with
        // retry, Lost is false and Run returns after one attempt.
        ++attempts_;
        return base::Error("event_key already exists with different content");
      });
  EXPECT_EQ(MessageOf(refused), "event_key already exists with different content");
  EXPECT_EQ(attempts_, 1);
  EXPECT_EQ(MessageOf(Read(held, false)), "ok");
  EXPECT_EQ(server_.connects(), 1);
}

// A local journal's kUnavailable (a lock held past the wait) is no lost
// connection: nothing is let go or run again.
TEST_F(HeldStoreRetryTest, ALocalJournalsUnavailableIsNotALostConnection) {
  // Same fake server and same failure message as in the other tests; only the local path differs,
  // and that alone makes Lost answer false.
  HeldStore held = Held(dir_.Join("log.db"));
  ASSERT_EQ(MessageOf(Read(held, false)), "ok");
  server_.Restart();
  attempts_ = 0;
  EXPECT_EQ(MessageOf(Read(held, true)), kLostMessage);
  EXPECT_EQ(MessageOf(Read(held, true)), kLostMessage);
  // Two calls with one attempt each. The second met the same broken store, as connects() staying
  // at 1 confirms.
  EXPECT_EQ(attempts_, 2);
  EXPECT_EQ(server_.connects(), 1);
}

TEST(RetrySafetyTest, ReadsAndKeyedAddsOnly) {
  const struct {
    Family family;
    const char* name;
    bool safe;
  } rows[] = {
      {Family::kJournal, "list", true},    {Family::kJournal, "show", true},
      {Family::kJournal, "export", true},  {Family::kJournal, "report", true},
      {Family::kJournal, "backup", false}, {Family::kJournal, "import", false},
      {Family::kJournal, "index", false},  {Family::kTodo, "list", true},
      {Family::kTodo, "show", true},       {Family::kTodo, "add", false},
      {Family::kTodo, "update", false},    {Family::kTodo, "done", false},
      {Family::kTodo, "reopen", false},
  };
  const std::string keyed = R"({"kind":"decision","summary":"s","event_key":"k"})";
  base::JsonReader reader(keyed);
  const absl::StatusOr<base::JsonValue> keyed_value = reader.Next();
  ASSERT_TRUE(keyed_value.ok());
  for (const auto& r : rows) {
    const CommandRow* row = FindCommand(r.family, r.name);
    ASSERT_NE(row, nullptr) << r.name;
    CommandArgs plain;
    CommandArgs with_key;
    with_key.decoded_input = &*keyed_value;
    with_key.decoded_input_text = keyed;
    EXPECT_EQ(RetryIsSafe(*row, plain), r.safe) << r.name;
    EXPECT_EQ(RetryIsSafe(*row, with_key), r.safe) << r.name << " with an event_key";
  }

  // An add is safe exactly when the add itself would store a non-empty key.
  const struct {
    const char* input;  // nullptr: read from standard input, not decoded
    bool safe;
  } adds[] = {
      {nullptr, false},
      {R"({"kind":"decision","summary":"s"})", false},
      {R"({"kind":"decision","summary":"s","event_key":"k"})", true},
      {R"({"event_key":" "})", true},
      {R"({"event_key":""})", false},
      {R"({"event_key":null})", false},
      {R"({"EVENT_KEY":"k"})", true},
      {R"({"event_key":"k","event_key":""})", false},
      {R"({"event_key":"","event_key":"k"})", true},
      {R"({"event_key":"k","unknown":1})", false},
      {R"({"event_key":7})", false},
  };
  const CommandRow* add = FindCommand(Family::kJournal, "add");
  ASSERT_NE(add, nullptr);
  // Among repeated members the last one counts: "k" then "" is unsafe, "" then "k" is safe. Member
  // names match in any case, and a key beside an unknown member or of a wrong type does not make
  // the add safe.
  for (const auto& a : adds) {
    CommandArgs args;
    // Declared outside the `if` because args.decoded_input points at it until RetryIsSafe has run.
    base::JsonValue value;
    const std::string text = a.input != nullptr ? a.input : "";
    if (a.input != nullptr) {
      base::JsonReader input_reader(text);
      absl::StatusOr<base::JsonValue> parsed = input_reader.Next();
      ASSERT_TRUE(parsed.ok()) << text;
      value = std::move(*parsed);
      args.decoded_input = &value;
      args.decoded_input_text = text;
    }
    EXPECT_EQ(RetryIsSafe(*add, args), a.safe) << (a.input != nullptr ? a.input : "(stdin)");
  }
}

}  // namespace
}  // namespace jot::commands
