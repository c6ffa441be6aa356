// The name a repository journal gives a project: the normalised address of
// its repository's remote, such as `github.com/acme/webapp`, the same text
// for every clone on every machine however its remote is spelled. Pure
// text rules, no I/O: reading the remote is project.cc's.
#ifndef JOTLINE_JOURNAL_REPOSITORY_NAME_H_
#define JOTLINE_JOURNAL_REPOSITORY_NAME_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jot::journal {

// The name of the repository a remote URL points at, or nullopt when `url`
// is of no form below (the caller then keeps the directory path). Never
// fails loudly: a URL that cannot be read gives nullopt.
//
// - A URL with a scheme of ssh, git, http, https, git+ssh or ssh+git
//   (any case): `scheme://[user[:password]@]host[:port]/path[?query][#frag]`.
// - The scp form `[user@]host:path`: no "://", and a colon before any slash
//   (a host in brackets may hold colons). A path starting with ":"
//   (`transport::address`, as in `ext::`) is not a remote of this form,
//   nor is one whose path holds an "@" before its first slash (the host of
//   `user:password@host:path` would be "user").
//   Both give `host/path`: the scheme, user, password, port, query and
//   fragment dropped, the host lower-cased (an IPv6 host keeps its
//   brackets), the path kept as written, case and all, with repeated
//   slashes folded, its leading slash and its trailing slashes dropped,
//   then a final ".git" (and a "/.git" that leaves a directory). A `~user`
//   or `~` segment stays: it names whose home the repository is in, so two
//   users' repositories of one name stay apart.
// - `file://` followed by an absolute path (or by `localhost` and one), and
//   an absolute local path: that path cleaned the same way, still absolute
//   (`/srv/git/webapp`), so a bare repository and its clones on one machine
//   agree.
// Anything else is nullopt: a relative local path, another scheme or
// transport, a path that is empty or holds a "." or ".." segment, a host
// with characters no host name has, a port that is not digits, control
// characters or white space anywhere.
//
// The user-info of a URL (a password, a token) is never part of the name.
std::optional<std::string> RepositoryNameOfRemote(std::string_view url);

// `given` read as a repository name as a person writes one (a --project
// value, a project member), normalised as RepositoryNameOfRemote would
// normalise the https URL of it; nullopt when it is not of the form
// `host/path`: at least two "/"-separated segments after a trailing slash
// is dropped, none of them empty, "." or ".."; the host a DNS-like name
// (letters, digits, "-" and "."; dot-separated labels, one dot at least) or
// `localhost`; no leading slash, no scheme, no user-info, no control
// characters or backslashes. `GitHub.com/acme/webapp.git` and
// `github.com/acme/webapp` are the same name.
std::optional<std::string> RepositoryNameOf(std::string_view given);

// One `url.<base>.insteadOf = <prefix>` of a repository's configuration.
struct UrlRewrite {
  std::string base;
  std::string prefix;
};

// `url` as git reaches it: the longest `prefix` that starts it replaced by
// its `base`; among prefixes of one length, the rule of the base that came
// first in `rewrites` (configuration order), as git picks. `url` itself when
// no prefix starts it.
std::string RewrittenUrl(std::string_view url, const std::vector<UrlRewrite>& rewrites);

// The name of a remote configured as `url` (remote.<name>.url, its first
// value) in a repository whose configuration holds `rewrites`. The URL as
// configured names it when its name has a host of a given name's form (a
// DNS-like host with a dot, or localhost: RepositoryNameOf accepts it), so
// a rule that sends every fetch to a mirror or to a local copy changes
// nothing: every clone keeps the name its origin was written with. A
// configured local path (or file URL) keeps its path name unless the
// rewritten URL has such a host name. Any other URL (an alias such as
// `gh:acme/webapp`, a host without a dot, a URL of no known form) is named
// by RewrittenUrl's answer, as git would reach it; nullopt when that has no
// name either.
std::optional<std::string> RepositoryNameOfConfiguredRemote(
    std::string_view url, const std::vector<UrlRewrite>& rewrites);

}  // namespace jot::journal

#endif  // JOTLINE_JOURNAL_REPOSITORY_NAME_H_
