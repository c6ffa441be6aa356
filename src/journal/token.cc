/*
 * Makes, lists, revokes and checks the access tokens a Store keeps as rows, and holds the
 * process-wide digest and compare functions they need. Adding draws two random hex strings, stores
 * the first as it is and only a digest of the second, and returns both joined in one text.
 * Checking cuts such a text apart, finds the row by the first part and compares digests of the
 * second. InstallTokenCrypto has to run before either; listing and revoking work without it.
 */
#include "journal/token.h"

#include <algorithm>
#include <array>

#include "absl/time/time.h"
#include "base/random.h"
#include "base/status.h"
#include "journal/timestamp.h"

namespace jot::journal {
namespace {

constexpr std::string_view kPrefix = "jtk_";
// With the prefix this makes a text of 4 + 16 + 1 + 64 = 85 characters. CheckToken accepts that
// length alone, so changing either byte count refuses the tokens already handed out.
constexpr size_t kLookupBytes = 8;
// Also the size of RandomHex's buffer, so it must stay the larger of the two byte counts.
constexpr size_t kSecretBytes = 32;
constexpr size_t kMaxNameLength = 64;
// "jtk_" LOOKUP "_" SECRET, each byte two hex digits.
constexpr size_t kTokenLength = kPrefix.size() + 2 * kLookupBytes + 1 + 2 * kSecretBytes;

constexpr char kNoCrypto[] = "tokens need jotline-serve: this program cannot make or check one";
constexpr char kBadName[] =
    "token name must be 1 to 64 of A-Z, a-z, 0-9, '.', '_' and '-', starting with a letter or "
    "digit";

// The one installed crypto; empty until a program installs one.
TokenCrypto& Installed() {
  // Built on first use, so an install during static initialization works too. No lock guards it:
  // install before other threads add or check tokens.
  static TokenCrypto crypto;
  return crypto;
}

// Half an installation counts as none, so callers may use both pointers once this holds.
bool HasCrypto() { return Installed().digest != nullptr && Installed().equal != nullptr; }

// Plain ranges instead of std::isalnum, which depends on the locale and is undefined for negative
// char values.
bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsLowerHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

absl::Status CheckTokenName(std::string_view name) {
  // The empty test comes first because name[0] may be read only when there is a first byte.
  const bool good = !name.empty() && name.size() <= kMaxNameLength && IsAsciiAlnum(name[0]) &&
                    std::all_of(name.begin(), name.end(), [](char c) {
                      return IsAsciiAlnum(c) || c == '.' || c == '_' || c == '-';
                    });
  return good ? absl::OkStatus() : base::Error(kBadName);
}

namespace {

absl::StatusOr<std::string> RandomHex(size_t bytes) {
  // Callers may ask for at most kSecretBytes; a larger count would run past the buffer.
  std::array<unsigned char, kSecretBytes> buffer{};
  JOT_RETURN_IF_ERROR(base::SecureRandomBytes(buffer.data(), bytes));
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * bytes);
  for (size_t i = 0; i < bytes; ++i) {
    // High half first, so byte 0xa7 becomes "a7".
    text.push_back(kDigits[buffer[i] >> 4]);
    text.push_back(kDigits[buffer[i] & 0xf]);
  }
  return text;
}

// Whether a token last used at `last_used_at` is due for a new mark at
// `now`: never used, used longer ago than the interval, or a stored time
// that does not read (rewritten rather than trusted).
bool UseMarkDue(std::string_view last_used_at, absl::Time now) {
  if (last_used_at.empty()) return true;
  absl::Time last;
  std::string error;
  if (!absl::ParseTime(absl::RFC3339_full, std::string(last_used_at), &last, &error)) return true;
  // A mark exactly 60 seconds old is due. One later than `now`, as after the clock was set back,
  // gives a negative difference and is left alone.
  return now - last >= absl::Seconds(kTokenUseIntervalSeconds);
}

}  // namespace

std::optional<TokenScope> ParseTokenScope(std::string_view text) {
  for (const auto& [scope, name] : kTokenScopes) {
    if (name == text) return scope;
  }
  return std::nullopt;
}

std::string_view TokenScopeText(TokenScope scope) {
  for (const auto& [each, name] : kTokenScopes) {
    if (each == scope) return name;
  }
  // A value outside the table gets the text of its first entry, "read", the scope that grants the
  // least.
  return kTokenScopes[0].second;
}

void InstallTokenCrypto(TokenCrypto crypto) { Installed() = crypto; }

absl::StatusOr<std::string> AddToken(Store& store, std::string_view name, TokenScope scope,
                                     std::string_view project) {
  // The name is checked before the crypto, so a bad name gets the rule even in a program that has
  // no crypto.
  JOT_RETURN_IF_ERROR(CheckTokenName(name));
  if (!HasCrypto()) return base::Error(kNoCrypto);
  JOT_ASSIGN_OR_RETURN(const std::string lookup, RandomHex(kLookupBytes));
  JOT_ASSIGN_OR_RETURN(const std::string secret, RandomHex(kSecretBytes));
  TokenRow row;
  row.name = std::string(name);
  row.lookup = lookup;
  row.digest = Installed().digest(secret);
  // CheckToken refuses every empty digest, so a row stored with one could never be used.
  if (row.digest.empty()) return base::Error("token " + row.name + ": no digest of its secret");
  row.scope = std::string(TokenScopeText(scope));
  row.project = std::string(project);
  row.created_at = TodoTimestamp(Now());
  // A taken name comes back as false, not as an error status; the insert itself decides, with no
  // lookup before it.
  JOT_ASSIGN_OR_RETURN(const bool inserted, store.InsertToken(row));
  if (!inserted) return base::Error("token " + row.name + " already exists");
  return std::string(kPrefix) + lookup + "_" + secret;
}

absl::StatusOr<std::vector<TokenRecord>> ListTokens(Store& store) {
  std::vector<TokenRow> rows;
  JOT_RETURN_IF_ERROR(store.ReadTokens(&rows));
  std::vector<TokenRecord> tokens;
  tokens.reserve(rows.size());
  for (TokenRow& row : rows) {
    TokenRecord token;
    token.name = std::move(row.name);
    token.lookup = std::move(row.lookup);
    token.digest = std::move(row.digest);
    // A scope this program does not know grants the least.
    token.scope = ParseTokenScope(row.scope).value_or(TokenScope::kRead);
    token.project = std::move(row.project);
    token.created_at = std::move(row.created_at);
    token.last_used_at = std::move(row.last_used_at);
    tokens.push_back(std::move(token));
  }
  return tokens;
}

absl::Status RevokeToken(Store& store, std::string_view name) {
  // Past this check the name is known to be plain ASCII, so the message below can quote it.
  JOT_RETURN_IF_ERROR(CheckTokenName(name));
  JOT_ASSIGN_OR_RETURN(const bool deleted, store.DeleteToken(name));
  if (!deleted) return base::Error("token not found: " + std::string(name));
  return absl::OkStatus();
}

absl::StatusOr<std::optional<TokenRecord>> CheckToken(Store& store, std::string_view presented) {
  if (!HasCrypto()) return base::Error(kNoCrypto);
  // Only the exact shape is looked up: nothing else reaches the store.
  if (presented.size() != kTokenLength || !presented.starts_with(kPrefix)) return std::nullopt;
  // The length test above makes these cuts valid: LOOKUP is at 4 to 19, the separator at 20 and
  // SECRET at 21 to 84.
  const std::string_view lookup = presented.substr(kPrefix.size(), 2 * kLookupBytes);
  const size_t separator = kPrefix.size() + 2 * kLookupBytes;
  const std::string_view secret = presented.substr(separator + 1);
  if (presented[separator] != '_' || !IsLowerHex(lookup) || !IsLowerHex(secret)) {
    return std::nullopt;
  }
  JOT_ASSIGN_OR_RETURN(std::optional<TokenRow> row, store.FindToken(lookup));
  if (!row.has_value()) return std::nullopt;
  const std::string digest = Installed().digest(secret);
  // The empty digest is ruled out first, so a failed hash cannot match a row whose stored digest
  // is empty.
  if (digest.empty() || !Installed().equal(digest, row->digest)) return std::nullopt;
  // A row whose scope this program does not know is no live token.
  const std::optional<TokenScope> scope = ParseTokenScope(row->scope);
  if (!scope.has_value()) return std::nullopt;
  // One reading of the clock serves both the test for a due mark and the mark itself.
  const absl::Time now = Now();
  if (UseMarkDue(row->last_used_at, now)) {
    // The mark is bookkeeping: a journal that cannot take the write (a
    // read-only file, a standby) still admits its live tokens.
    const std::string used_at = TodoTimestamp(now);
    if (store.MarkTokenUsed(row->name, used_at).ok()) row->last_used_at = used_at;
  }
  return TokenRecord{
      std::move(row->name),    std::move(row->lookup),     std::move(row->digest),      *scope,
      std::move(row->project), std::move(row->created_at), std::move(row->last_used_at)};
}

}  // namespace jot::journal
