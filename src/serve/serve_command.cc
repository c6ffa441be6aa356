#include "serve/serve_command.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "base/flags.h"
#include "base/fs.h"
#include "base/status.h"
#include "commands/commands.h"
#include "http/server.h"
#include "mcp/tool.h"
#include "serve/endpoint.h"
#include "serve/listen_address.h"

namespace jot::serve {
namespace {

// A worker spends most of a call waiting for the journal (a keyed add is a
// few round trips to a server), so there are more workers than processors:
// with 16 clients adding to a server journal, 8 workers reached 0.4 of the
// engine's own INSERT rate and 16 workers 0.9 (bench/RESULTS.md). Each
// holds one journal connection, so the count stays well inside a server's
// default connection limit.
constexpr int64_t kMinWorkers = 4;
constexpr int64_t kMaxWorkers = 32;

int64_t DefaultWorkers() {
  const int64_t threads = static_cast<int64_t>(std::thread::hardware_concurrency());
  return std::clamp<int64_t>(2 * threads, kMinWorkers, kMaxWorkers);
}

// scheme://host[:port], as a browser sends Origin: nothing after the
// authority, and no user part that could make a value read two ways.
bool IsOrigin(std::string_view origin) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (origin.substr(0, scheme.size()) != scheme) continue;
    const std::string_view authority = origin.substr(scheme.size());
    return !authority.empty() && authority.find_first_of("/?#@ \t\\") == std::string_view::npos;
  }
  return false;
}

struct ServeFlags {
  std::string db;
  std::string listen;
  std::string tls_cert;
  std::string tls_key;
  std::vector<std::string> allowed_origins;
  std::vector<std::string> allowed_hosts;
  bool no_auth = false;
  std::string backup_dir;
  int64_t max_result_bytes = 0;
  int64_t workers = 0;
  int64_t max_connections = 0;
  bool quiet = false;
};

}  // namespace

absl::StatusOr<int> RunServe(const std::vector<std::string>& args, int in_fd, base::Output& out,
                             base::Output& err) {
  (void)in_fd;
  (void)out;
  ServeFlags flags;
  base::FlagSet set("serve", &err);
  set.String("db", &flags.db, "", "SQLite path or server URI");
  set.String("listen", &flags.listen, "127.0.0.1:8787",
             "address and port to listen on; [::1]:8787 for IPv6, port 0 for any free port");
  set.String("tls-cert", &flags.tls_cert, "", "PEM certificate chain for HTTPS (with --tls-key)");
  set.String("tls-key", &flags.tls_key, "", "PEM private key for HTTPS (with --tls-cert)");
  set.List("allowed-origin", &flags.allowed_origins,
           "an Origin to accept besides the server's own (repeatable)");
  set.List("allowed-host", &flags.allowed_hosts,
           "a Host header value to accept besides the loopback names (repeatable)");
  set.Bool("no-auth", &flags.no_auth,
           "serve without tokens, as one write token named - (loopback addresses only)");
  set.String("backup-dir", &flags.backup_dir, "",
             "directory the backup tool writes new files into (default: no backup tool)");
  set.Int("max-result-bytes", &flags.max_result_bytes,
          static_cast<int64_t>(mcp::kDefaultMaxResultBytes),
          "longest answer to a tool call (at least 65536)");
  set.Int("workers", &flags.workers, DefaultWorkers(), "threads that answer requests");
  set.Int("max-connections", &flags.max_connections, 512,
          "connections open at once, over every worker; more are answered 503");
  set.Bool("quiet", &flags.quiet, "write no access line per request");
  // `serve --help` is answered by the command line before any hand-off;
  // this is the listing of a run that reaches here all the same.
  JOT_ASSIGN_OR_RETURN(const bool parsed, set.ParseFlagsOnly(args));
  if (!parsed) return 0;  // help was asked for
  if (flags.tls_cert.empty() != flags.tls_key.empty()) {
    return base::Error("--tls-cert and --tls-key go together");
  }
  JOT_ASSIGN_OR_RETURN(const ListenAddress listen, ParseListenAddress(flags.listen));
  if (flags.no_auth && !listen.loopback) {
    return base::Error("--no-auth needs a loopback --listen address");
  }
  for (const std::string& origin : flags.allowed_origins) {
    if (!IsOrigin(origin)) {
      return base::Error("--allowed-origin must be scheme://host[:port] without a path");
    }
  }
  for (const std::string& host : flags.allowed_hosts) {
    if (host.empty() || host.find_first_of("/?#@ \t") != std::string::npos) {
      return base::Error("--allowed-host must be a host name, with or without a port");
    }
  }
  if (flags.max_result_bytes < static_cast<int64_t>(mcp::kMinMaxResultBytes)) {
    return base::Error("--max-result-bytes must be at least " +
                       std::to_string(mcp::kMinMaxResultBytes));
  }
  if (flags.workers < 1) return base::Error("--workers must be at least 1");
  if (flags.max_connections < 1) return base::Error("--max-connections must be at least 1");
  EndpointOptions endpoint;
  if (!flags.backup_dir.empty()) {
    JOT_ASSIGN_OR_RETURN(const base::FileType type, base::StatFile(flags.backup_dir));
    if (type != base::FileType::kDirectory) {
      return base::Error("--backup-dir must be an existing directory");
    }
    JOT_ASSIGN_OR_RETURN(endpoint.backup_dir, base::AbsolutePath(flags.backup_dir));
  }

  // A journal that cannot be opened fails the start, with its message,
  // rather than every request after it.
  {
    JOT_ASSIGN_OR_RETURN(std::unique_ptr<journal::Store> store, commands::OpenStore(flags.db));
    JOT_RETURN_IF_ERROR(store->Close());
  }

  endpoint.db = flags.db;
  endpoint.access.allowed_origins = flags.allowed_origins;
  endpoint.access.allowed_hosts = flags.allowed_hosts;
  endpoint.access.loopback = listen.loopback;
  endpoint.no_auth = flags.no_auth;
  endpoint.max_result_bytes = static_cast<size_t>(flags.max_result_bytes);

  http::HttpServerOptions server;
  server.address = listen.address;
  server.port = listen.port;
  server.tls_cert = flags.tls_cert;
  server.tls_key = flags.tls_key;
  server.limits.max_body_bytes = kMaxBodyBytes;
  server.limits.workers = static_cast<size_t>(flags.workers);
  server.limits.max_connections = static_cast<size_t>(flags.max_connections);
  server.quiet = flags.quiet;
  return http::RunHttpServer(
      server,
      [&endpoint]() -> absl::StatusOr<std::unique_ptr<http::RequestHandler>> {
        JOT_ASSIGN_OR_RETURN(std::unique_ptr<Endpoint> handler, Endpoint::Create(endpoint));
        return std::unique_ptr<http::RequestHandler>(std::move(handler));
      },
      err);
}

}  // namespace jot::serve
