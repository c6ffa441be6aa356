#include "journal/pg/journal_connect.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "base/status.h"

namespace jot::journal {
namespace {

constexpr char kTimeoutVariable[] = "JOTLINE_SERVER_TIMEOUT";
// The bounds of kTimeoutVariable, in seconds.
constexpr int kMaxAnswerSeconds = 86400;

// The answer timeout kTimeoutVariable sets: a whole number of seconds from
// 1 to kMaxAnswerSeconds, digits only; unset or empty leaves the default.
absl::StatusOr<std::optional<std::chrono::seconds>> AnswerTimeout() {
  const char* value = std::getenv(kTimeoutVariable);
  if (value == nullptr || *value == '\0') return std::nullopt;
  int64_t seconds = 0;
  for (const char* p = value; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9' || seconds > kMaxAnswerSeconds) {
      seconds = kMaxAnswerSeconds + 1;
      break;
    }
    seconds = seconds * 10 + (*p - '0');
  }
  if (seconds < 1 || seconds > kMaxAnswerSeconds) {
    return base::Error(absl::StrCat(kTimeoutVariable, ": not a whole number of seconds from 1 to ",
                                    kMaxAnswerSeconds));
  }
  return std::chrono::seconds(seconds);
}

// In place of libpq's reason for a failed connection when that reason may
// quote part of a password (PgUriNames::reasons_shown).
constexpr char kHiddenReason[] =
    "could not connect; libpq's reason is not shown, as it may quote part of a password: the URI "
    "has an \"@\" past its user-info (in a password, write \"@\" as %40 and \"/\" as %2F)";

}  // namespace

absl::StatusOr<JournalConnection> ConnectJournal(std::string_view uri) {
  JOT_ASSIGN_OR_RETURN(const std::optional<std::chrono::seconds> answer_timeout, AnswerTimeout());
  absl::StatusOr<PgUriNames> names = ParsePgUri(uri);
  if (!names.ok()) return base::Wrap("connect " + HiddenPgUriName(uri), names.status());
  std::vector<std::pair<std::string, std::string>> defaults;
  // libpq waits for ever by default; a journal command must not.
  const char* env_timeout = std::getenv("PGCONNECT_TIMEOUT");
  if (env_timeout == nullptr || *env_timeout == '\0')
    defaults.emplace_back("connect_timeout", "10");
  defaults.emplace_back("application_name", "jotline");
  // Every text goes in and out as UTF-8, whatever the URI or PGCLIENTENCODING say.
  const std::vector<std::pair<std::string, std::string>> overrides = {{"client_encoding", "UTF8"}};
  absl::StatusOr<PgConnection> connection = PgConnection::Connect(uri, defaults, overrides);
  if (!connection.ok()) {
    if (!names->reasons_shown) {
      return absl::Status(connection.status().code(),
                          "connect " + names->name + ": " + kHiddenReason);
    }
    return base::Wrap("connect " + names->name, connection.status());
  }
  if (answer_timeout.has_value()) connection->SetAnswerTimeout(*answer_timeout);
  return JournalConnection{*std::move(connection), std::move(names->name)};
}

}  // namespace jot::journal
