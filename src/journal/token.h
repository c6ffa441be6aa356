// Access tokens of a journal served over HTTP (`jotline serve`): who may
// call, with what scope, over which project. A token is made once by
// `jotline token add`, which prints its text once; the journal keeps only
// a digest of its secret, so whoever reads the journal (or a backup of it)
// cannot call with it. Every server over one journal reads the same rows,
// so a revoke takes effect on the next request everywhere.
//
// A token's text is "jtk_" LOOKUP "_" SECRET: LOOKUP is 16 lower-case hex
// digits (8 random bytes) that find the row, SECRET 64 lower-case hex
// digits (32 random bytes). Only the SHA-256 digest of SECRET is
// stored (lower-case hex), and a presented secret's digest is compared
// with it in constant time. The text never reaches a message, a log line
// or a page.
#ifndef JOTLINE_JOURNAL_TOKEN_H_
#define JOTLINE_JOURNAL_TOKEN_H_

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "journal/store.h"

namespace jot::journal {

enum class TokenScope { kRead, kWrite };

// Each scope with its text, as `token add --scope` takes it and `token list`
// prints it. A read token calls only the tools that change nothing.
inline constexpr std::array<std::pair<TokenScope, std::string_view>, 2> kTokenScopes = {{
    {TokenScope::kRead, "read"},
    {TokenScope::kWrite, "write"},
}};

// OK for a name TokenRecord::name allows; otherwise the error that says the
// rule (without the name, which may hold anything).
absl::Status CheckTokenName(std::string_view name);

// The scope a text of kTokenScopes names, or nullopt; the text of a scope.
std::optional<TokenScope> ParseTokenScope(std::string_view text);
std::string_view TokenScopeText(TokenScope scope);

// One stored token, without its secret.
struct TokenRecord {
  std::string name;    // unique; 1 to 64 of [A-Za-z0-9._-], starting with a letter or digit
  std::string lookup;  // the LOOKUP part of the text
  std::string digest;  // SHA-256 of the SECRET part, lower-case hex
  TokenScope scope = TokenScope::kRead;
  std::string project;       // stored project text it is bound to; empty: every project
  std::string created_at;    // RFC3339 UTC, as todos' created_at
  std::string last_used_at;  // the same; empty: never used
};

// What the program that checks tokens links in for them (jotline-serve
// installs OpenSSL's; jotline has none, and hands the commands that need
// one to jotline-serve). `digest` gives the lower-case hex SHA-256 of its
// argument; `equal` compares two strings of equal length in time that does
// not depend on where they differ.
struct TokenCrypto {
  std::string (*digest)(std::string_view secret) = nullptr;
  bool (*equal)(std::string_view a, std::string_view b) = nullptr;
};
void InstallTokenCrypto(TokenCrypto crypto);

// Adds a token and returns its whole text, the only time it is ever shown.
// Fails on a bad name, on a name already taken ("token NAME already
// exists"), and without installed crypto.
absl::StatusOr<std::string> AddToken(Store& store, std::string_view name, TokenScope scope,
                                     std::string_view project);

// Every token, by name.
absl::StatusOr<std::vector<TokenRecord>> ListTokens(Store& store);

// Removes the token; fails with "token not found: NAME" when there is none.
absl::Status RevokeToken(Store& store, std::string_view name);

// The live token whose text is `presented`, or nullopt when it is not one
// (malformed, unknown or revoked, wrong secret: never said which; a text
// of the wrong shape never reaches the store). Marks the token used when
// its last use is older than kTokenUseIntervalSeconds, so a busy token
// costs one write a minute, not one a request; a journal that refuses that
// write (read-only) still admits the token, its last_used_at as it was.
// Fails when the store cannot be read, and without installed crypto.
inline constexpr int kTokenUseIntervalSeconds = 60;
absl::StatusOr<std::optional<TokenRecord>> CheckToken(Store& store, std::string_view presented);

}  // namespace jot::journal

#endif  // JOTLINE_JOURNAL_TOKEN_H_
