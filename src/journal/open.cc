#include "journal/open.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "base/fs.h"
#include "base/status.h"
#include "journal/sqlite/import_source.h"
#include "journal/sqlite/store.h"

namespace jot::journal {
namespace {

// Set once at start-up by a program that carries a server backend.
ServerOpener server_opener = nullptr;
ServerImportOpener server_import_opener = nullptr;

// The value of an environment variable, empty when unset.
std::string Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Starts with "<scheme>://", the scheme spelled as a URI spells one: a
// letter, then letters, digits, "+", "-" or ".". A "/" before the "://"
// makes it a path.
bool HasUriScheme(std::string_view location) {
  const size_t end = location.find("://");
  if (end == std::string_view::npos || end == 0 || !IsAsciiLetter(location[0])) return false;
  for (const char c : location.substr(0, end)) {
    const bool digit = c >= '0' && c <= '9';
    if (!IsAsciiLetter(c) && !digit && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

bool IsConnectionKeyword(std::string_view word) {
  for (std::string_view keyword : kConnectionKeywords) {
    if (word == keyword) return true;
  }
  return false;
}

// Whether the whole of `location` reads as libpq's keyword form, pairs of
// "keyword = value" apart by white space (a value may be in single quotes,
// and a backslash takes the next character as it is), with at least one
// keyword libpq knows. A name that merely holds an "=" ("a=b.db",
// "./host=x") is not one.
bool IsKeywordForm(std::string_view s) {
  const size_t n = s.size();
  size_t i = 0;
  auto skip_space = [&] {
    while (i < n && IsSpace(s[i])) ++i;
  };
  bool known = false;
  for (skip_space(); i < n; skip_space()) {
    const size_t start = i;
    while (i < n && !IsSpace(s[i]) && s[i] != '=') ++i;
    const std::string_view keyword = s.substr(start, i - start);
    skip_space();
    if (keyword.empty() || i == n || s[i] != '=') return false;
    ++i;
    skip_space();
    if (i < n && s[i] == '\'') {
      for (++i; i < n && s[i] != '\''; ++i) {
        if (s[i] == '\\') ++i;
      }
      if (i >= n) return false;  // no closing quote
      ++i;
    } else {
      for (; i < n && !IsSpace(s[i]); ++i) {
        if (s[i] == '\\') ++i;
      }
    }
    if (IsConnectionKeyword(keyword)) known = true;
  }
  return known;
}

// A value surely meant for a server that is no URI of kServerSchemes.
bool LooksLikeConnectionString(std::string_view location) {
  return (HasUriScheme(location) && !IsServerLocation(location)) || IsKeywordForm(location);
}

// Refuses a location that was surely meant for a server but is no URI of
// kServerSchemes, before anything is made at it as a file. The location
// itself stays out of the message: it may hold a password.
absl::Status CheckLocationForm(std::string_view location) {
  if (!location.empty() && (IsSpace(location.front()) || IsSpace(location.back()))) {
    return base::Error(
        "open journal: --db or JOTLINE_DB starts or ends with white space: write the path or "
        "URI without it");
  }
  if (LooksLikeConnectionString(location)) {
    return base::Error(
        "open journal: --db or JOTLINE_DB looks like a server connection string but is not a "
        "postgresql:// URI: write postgresql://... or a file path");
  }
  return absl::OkStatus();
}

// The per-user configuration directory of the platform.
absl::StatusOr<std::string> ConfigDirectory() {
#ifdef __APPLE__
  const std::string home = Getenv("HOME");
  if (home.empty()) return base::Error("$HOME is not defined");
  return home + "/Library/Application Support";
#else
  // XDG base directories: an empty variable counts as unset, and a
  // relative one is invalid rather than read against whatever the working
  // directory happens to be.
  const std::string xdg = Getenv("XDG_CONFIG_HOME");
  if (!xdg.empty()) {
    if (xdg[0] != '/') return base::Error("$XDG_CONFIG_HOME must be an absolute path");
    return xdg;
  }
  const std::string home = Getenv("HOME");
  if (home.empty()) return base::Error("$HOME is not defined");
  return home + "/.config";
#endif
}

}  // namespace

absl::StatusOr<std::string> DefaultPath() {
  std::string path = Getenv("JOTLINE_DB");
  if (!path.empty()) return path;
  JOT_ASSIGN_OR_RETURN(const std::string config, ConfigDirectory());
  return base::JoinPath(config, "quillnest/log.db");
}

void InstallServerBackend(ServerOpener opener) { server_opener = opener; }

absl::StatusOr<std::unique_ptr<Store>> OpenStore(std::string_view location) {
  JOT_RETURN_IF_ERROR(CheckLocationForm(location));
  if (IsServerLocation(location)) {
    // The location itself stays out of the message: it may hold a password.
    if (server_opener == nullptr) {
      return base::Error(
          "open server journal: PostgreSQL support (jotline-pg) is not installed beside jotline");
    }
    return server_opener(location);
  }
  JOT_ASSIGN_OR_RETURN(std::unique_ptr<SqliteStore> store, SqliteStore::Open(location));
  return std::unique_ptr<Store>(std::move(store));
}

bool ConnectionLost(std::string_view location, const absl::Status& status) {
  return status.code() == absl::StatusCode::kUnavailable && IsServerLocation(location);
}

void InstallServerImportSource(ServerImportOpener opener) { server_import_opener = opener; }

absl::StatusOr<std::unique_ptr<ImportSource>> OpenImportSource(const std::string& location,
                                                               int max_value_bytes) {
  if (IsServerLocation(location)) {
    if (server_import_opener == nullptr) {
      return base::Error("import: PostgreSQL support (jotline-pg) is not installed beside jotline");
    }
    return server_import_opener(location, max_value_bytes);
  }
  // A look-alike would otherwise be named in the missing file's message.
  if (LooksLikeConnectionString(location)) {
    return base::Error(
        "import: --from looks like a server connection string but is not a postgresql:// URI: "
        "write postgresql://... or a file path");
  }
  // Opening a missing file would create an empty journal and copy nothing,
  // which would read as success.
  struct stat st;
  if (::stat(location.c_str(), &st) != 0) return base::ErrnoError("open", location, errno);
  JOT_ASSIGN_OR_RETURN(std::unique_ptr<SqliteImportSource> source,
                       SqliteImportSource::Open(location, max_value_bytes));
  return std::unique_ptr<ImportSource>(std::move(source));
}

TextRule TextRuleOf(const Store& store) {
  // Only a local journal is a SqliteStore.
  return dynamic_cast<const SqliteStore*>(&store) != nullptr ? TextRule::kFile : TextRule::kServer;
}

}  // namespace jot::journal
