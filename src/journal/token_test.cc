/*
 * Runs the token functions against a real SQLite journal in a temporary directory, with a fake
 * digest whose output is easy to predict. The fixture installs the fake crypto and opens the store
 * before each of its tests, then clears the crypto, which is shared by the whole process. The
 * tests outside the fixture cover a program without crypto and the scope texts. Several tests
 * write to the store directly, to set up rows that AddToken would not produce.
 */
#include "journal/token.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "journal/sqlite/store.h"
#include "journal/timestamp.h"
#include "support/test_support.h"

namespace jot::journal {
namespace {

using ::jot::base::Message;
using ::jot::testing::TempDir;

// A stand-in for OpenSSL: the "digest" is the secret reversed and marked,
// which is enough to tell that only a digest is stored and compared.
std::string FakeDigest(std::string_view secret) {
  // "ab" becomes "d:ba": never equal to the secret, and for random hex the secret does not show up
  // in it as it stands.
  return "d:" + std::string(secret.rbegin(), secret.rend());
}
bool FakeEqual(std::string_view a, std::string_view b) { return a == b; }

class TokenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallTokenCrypto({&FakeDigest, &FakeEqual});
    auto store = SqliteStore::Open(tmp_.Join("log.db"));
    ASSERT_TRUE(store.ok()) << Message(store.status());
    store_ = std::move(*store);
  }
  // The crypto outlives the fixture, so it is cleared here to keep one test's installation from
  // reaching the next.
  void TearDown() override { InstallTokenCrypto({}); }

  // A failed add is recorded but does not stop the test, which goes on with an empty text.
  std::string MustAdd(std::string_view name, TokenScope scope, std::string_view project = "") {
    absl::StatusOr<std::string> text = AddToken(*store_, name, scope, project);
    EXPECT_TRUE(text.ok()) << name << ": " << Message(text.status());
    return text.ok() ? *text : "";
  }

  // nullopt stands for a refused token; a failing store also gives nullopt, but fails the test as
  // well.
  std::optional<TokenRecord> Check(std::string_view presented) {
    absl::StatusOr<std::optional<TokenRecord>> found = CheckToken(*store_, presented);
    EXPECT_TRUE(found.ok()) << Message(found.status());
    return found.ok() ? *found : std::nullopt;
  }

  // Declared before store_ because members are destroyed in reverse order: the store goes first,
  // then the directory its file lies in.
  TempDir tmp_;
  std::unique_ptr<SqliteStore> store_;
};

TEST_F(TokenTest, AddedTokenHasTheFormatAndIsStoredOnlyAsADigest) {
  const std::string text = MustAdd("ci", TokenScope::kWrite, "github.com/acme/app");
  // 4 for the prefix, 16 for LOOKUP, 1 for the separator at index 20 and 64 for SECRET.
  ASSERT_EQ(text.size(), 85u) << text;
  EXPECT_EQ(text.substr(0, 4), "jtk_");
  EXPECT_EQ(text[20], '_');
  for (size_t i = 4; i < text.size(); ++i) {
    if (i == 20) continue;
    EXPECT_TRUE((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f')) << text;
  }
  const std::string secret = text.substr(21);
  absl::StatusOr<std::vector<TokenRecord>> tokens = ListTokens(*store_);
  ASSERT_TRUE(tokens.ok()) << Message(tokens.status());
  ASSERT_EQ(tokens->size(), 1u);
  const TokenRecord& token = (*tokens)[0];
  EXPECT_EQ(token.name, "ci");
  EXPECT_EQ(token.lookup, text.substr(4, 16));
  EXPECT_EQ(token.digest, FakeDigest(secret));
  EXPECT_EQ(token.scope, TokenScope::kWrite);
  EXPECT_EQ(token.project, "github.com/acme/app");
  EXPECT_TRUE(token.created_at.ends_with("Z")) << token.created_at;
  EXPECT_EQ(token.last_used_at, "");
  // Searches the raw bytes of the store's files, so a secret left anywhere in them would be found,
  // not just one in the token's row. A listed file need not exist.
  for (const std::string& file : store_->Files()) {
    if (!std::filesystem::exists(file)) continue;
    EXPECT_EQ(testing::ReadFile(file).find(secret), std::string::npos) << file;
  }

  // Two tokens never share a text.
  EXPECT_NE(MustAdd("other", TokenScope::kWrite), text);
}

TEST_F(TokenTest, NamesFollowTheRule) {
  // 64 and 65 characters sit on either side of the length limit. The last name is given its
  // length, 5, since its NUL byte would otherwise end it at "nul", which is a good name.
  const struct {
    std::string name;
    bool good;
  } cases[] = {
      {"ci", true},
      {"a", true},
      {"9.build_bot-2", true},
      {std::string(64, 'x'), true},
      {std::string(65, 'x'), false},
      {"", false},
      {".hidden", false},
      {"_x", false},
      {"-x", false},
      {"has space", false},
      {"slash/name", false},
      {"caf\xc3\xa9", false},
      {std::string("nul\0x", 5), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckTokenName(c.name).ok(), c.good);
    // The good names all differ, so none of these adds can fail because its name is taken.
    const absl::StatusOr<std::string> added = AddToken(*store_, c.name, TokenScope::kRead, "");
    EXPECT_EQ(added.ok(), c.good);
    if (!c.good) {
      EXPECT_EQ(Message(added.status()),
                "token name must be 1 to 64 of A-Z, a-z, 0-9, '.', '_' and '-', starting with a "
                "letter or digit");
    }
  }
}

TEST_F(TokenTest, TakenNameIsRefusedAndRevokeRemovesTheRow) {
  const std::string first = MustAdd("ci", TokenScope::kRead);
  const absl::StatusOr<std::string> again = AddToken(*store_, "ci", TokenScope::kWrite, "");
  EXPECT_EQ(Message(again.status()), "token ci already exists");
  // The first one is untouched.
  ASSERT_TRUE(Check(first).has_value());
  // The refused add asked for kWrite, so kRead here shows that it did not overwrite the row.
  EXPECT_EQ(Check(first)->scope, TokenScope::kRead);

  ASSERT_TRUE(RevokeToken(*store_, "ci").ok());
  EXPECT_FALSE(Check(first).has_value());
  // The row is already gone, so a second revoke reads the same as one for a name that never
  // existed.
  EXPECT_EQ(Message(RevokeToken(*store_, "ci")), "token not found: ci");
  EXPECT_EQ(Message(RevokeToken(*store_, "never")), "token not found: never");
}

TEST_F(TokenTest, OnlyTheExactTextOfALiveTokenPasses) {
  const std::string text = MustAdd("ci", TokenScope::kWrite, "proj");
  std::string other_secret = text;
  // Swaps one hex digit for another, so the shape stays right, the row is found and only the
  // digest comparison can refuse it.
  other_secret.back() = other_secret.back() == '0' ? '1' : '0';
  std::string other_lookup = text;
  // Index 4 is the first digit of LOOKUP: the shape is still right, but no row has this lookup.
  other_lookup[4] = other_lookup[4] == '0' ? '1' : '0';
  std::string upper = text;
  // Index 10 lies within LOOKUP, where an upper-case hex digit breaks the required shape.
  upper[10] = 'A';
  const std::string refused[] = {
      "",
      "jtk_",
      text.substr(0, text.size() - 1),
      text + "0",
      " " + text,
      "JTK_" + text.substr(4),
      other_secret,
      other_lookup,
      text.substr(0, 20) + "-" + text.substr(21),
      upper,
      // Right length, right lookup, but the secret holds a non-hex letter.
      text.substr(0, 21) + "g" + text.substr(22),
  };
  for (const std::string& presented : refused) {
    EXPECT_FALSE(Check(presented).has_value()) << presented;
  }
  // The same text passes after all the refusals, so those came from the changes made to it and not
  // from a dead token.
  const std::optional<TokenRecord> found = Check(text);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->name, "ci");
  EXPECT_EQ(found->scope, TokenScope::kWrite);
  EXPECT_EQ(found->project, "proj");
}

TEST_F(TokenTest, UseIsMarkedAtMostOncePerInterval) {
  const std::string text = MustAdd("ci", TokenScope::kRead);
  // A new token has no mark, so the first check always finds one due.
  const std::optional<TokenRecord> first = Check(text);
  ASSERT_TRUE(first.has_value());
  ASSERT_FALSE(first->last_used_at.empty());
  // Within the interval the mark stays as it was: no write per request.
  const std::optional<TokenRecord> second = Check(text);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->last_used_at, first->last_used_at);
  absl::StatusOr<std::vector<TokenRecord>> listed = ListTokens(*store_);
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ((*listed)[0].last_used_at, first->last_used_at);

  // A mark older than the interval, or one that does not read, is renewed.
  for (const std::string& stale :
       {TodoTimestamp(Now() - absl::Seconds(kTokenUseIntervalSeconds + 1)), std::string("junk")}) {
    SCOPED_TRACE(stale);
    // Written straight to the store to age the mark without waiting: the first value is 61 seconds
    // old, just past the interval of 60.
    ASSERT_TRUE(store_->MarkTokenUsed("ci", stale).ok());
    const std::optional<TokenRecord> renewed = Check(text);
    ASSERT_TRUE(renewed.has_value());
    EXPECT_NE(renewed->last_used_at, stale);
    listed = ListTokens(*store_);
    ASSERT_TRUE(listed.ok());
    // The stored row must agree with the returned record, which shows that the new mark was
    // written and not only reported.
    EXPECT_EQ((*listed)[0].last_used_at, renewed->last_used_at);
  }
}

TEST_F(TokenTest, AReadOnlyJournalAdmitsItsTokensWithoutMarkingThem) {
  const std::string text = MustAdd("ci", TokenScope::kRead);
  // Closes the writing store first, so that the file is then open through the read-only one alone.
  ASSERT_TRUE(store_->Close().ok());
  absl::StatusOr<std::unique_ptr<SqliteStore>> reader =
      SqliteStore::OpenReadOnly(tmp_.Join("log.db"));
  ASSERT_TRUE(reader.ok()) << Message(reader.status());
  absl::StatusOr<std::optional<TokenRecord>> found = CheckToken(**reader, text);
  ASSERT_TRUE(found.ok()) << Message(found.status());
  ASSERT_TRUE(found->has_value());
  // The mark was due but could not be written, so the record keeps the empty value it was read
  // with.
  EXPECT_EQ((*found)->last_used_at, "");
  // The fixture now owns the reader, which is therefore destroyed before the temporary directory.
  store_ = std::move(*reader);
}

TEST_F(TokenTest, ARowOfAnUnknownScopeIsNoLiveToken) {
  const std::string text = MustAdd("ci", TokenScope::kWrite);
  // Set by SQL because AddToken can only write the texts of kTokenScopes. ListTokens would show
  // this row as kRead, but CheckToken must refuse it.
  ASSERT_TRUE(store_->db().Exec("UPDATE tokens SET scope='admin'").ok());
  EXPECT_FALSE(Check(text).has_value());
}

// Does not use the fixture, whose SetUp would install the fake crypto.
TEST(TokenWithoutCryptoTest, AddAndCheckFailAndListAndRevokeWork) {
  TempDir tmp;
  auto store = SqliteStore::Open(tmp.Join("log.db"));
  ASSERT_TRUE(store.ok());
  InstallTokenCrypto({});
  const std::string message = "tokens need jotline-serve: this program cannot make or check one";
  EXPECT_EQ(Message(AddToken(**store, "ci", TokenScope::kRead, "").status()), message);
  // The text has the full 85-character shape, so the missing crypto is the only thing wrong with
  // the call.
  EXPECT_EQ(
      Message(
          CheckToken(**store, "jtk_" + std::string(16, 'a') + "_" + std::string(64, 'b')).status()),
      message);
  absl::StatusOr<std::vector<TokenRecord>> tokens = ListTokens(**store);
  ASSERT_TRUE(tokens.ok());
  EXPECT_TRUE(tokens->empty());
  EXPECT_EQ(Message(RevokeToken(**store, "ci")), "token not found: ci");
}

TEST(TokenScopeTest, TextsReadBack) {
  for (const auto& [scope, text] : kTokenScopes) {
    EXPECT_EQ(TokenScopeText(scope), text);
    EXPECT_EQ(ParseTokenScope(text), scope);
  }
  // Scope texts match exactly, case included.
  EXPECT_EQ(ParseTokenScope("Write"), std::nullopt);
  EXPECT_EQ(ParseTokenScope(""), std::nullopt);
}

}  // namespace
}  // namespace jot::journal
