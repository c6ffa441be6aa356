#include "journal/open.h"

#include <cstdlib>

#include "base/fs.h"
#include "base/status.h"
#include "journal/sqlite/import_source.h"
#include "journal/sqlite/store.h"

namespace jot::journal {
namespace {

// Set once at start-up by a program that carries a server backend.
ServerOpener server_opener = nullptr;

// The value of an environment variable, empty when unset.
std::string Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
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

absl::StatusOr<std::unique_ptr<ImportSource>> OpenImportSource(const std::string& path,
                                                               int max_value_bytes) {
  JOT_ASSIGN_OR_RETURN(std::unique_ptr<SqliteImportSource> source,
                       SqliteImportSource::Open(path, max_value_bytes));
  return std::unique_ptr<ImportSource>(std::move(source));
}

TextRule TextRuleOf(const Store& store) {
  // Only a local journal is a SqliteStore.
  return dynamic_cast<const SqliteStore*>(&store) != nullptr ? TextRule::kFile : TextRule::kServer;
}

}  // namespace jot::journal
