#include "journal/repository_name.h"

#include <algorithm>
#include <array>
#include <vector>

namespace jot::journal {
namespace {

// The schemes git reaches a remote repository by, as names of a repository
// somewhere else; `file` is a local path and handled apart.
constexpr std::array<std::string_view, 6> kRemoteSchemes = {"ssh",   "git",     "http",
                                                            "https", "git+ssh", "ssh+git"};

bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The parts of `text` between each `separator`, empty ones included.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const size_t end = text.find(separator);
    parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

std::string Join(const std::vector<std::string_view>& parts) {
  std::string joined;
  for (const std::string_view part : parts) {
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return joined;
}

bool HasControlCharacter(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return true;
  }
  return false;
}

// The segments of `path` with empty ones (repeated, leading and trailing
// slashes) dropped, then a final ".git" taken off the last one (and the
// segment dropped when nothing is left of it); nullopt when a segment is
// "." or "..", or none is left.
std::optional<std::vector<std::string_view>> CleanSegments(std::string_view path) {
  std::vector<std::string_view> segments;
  for (const std::string_view segment : Split(path, '/')) {
    if (segment == "." || segment == "..") return std::nullopt;
    if (!segment.empty()) segments.push_back(segment);
  }
  if (!segments.empty() && segments.back().ends_with(".git")) {
    segments.back().remove_suffix(4);
    if (segments.back().empty()) segments.pop_back();
  }
  if (segments.empty()) return std::nullopt;
  return segments;
}

// `/` and the cleaned segments of an absolute local path.
std::optional<std::string> LocalName(std::string_view path) {
  const std::optional<std::vector<std::string_view>> segments = CleanSegments(path);
  if (!segments.has_value()) return std::nullopt;
  return "/" + Join(*segments);
}

// A host of a remote: a bracketed IPv6 address, or letters, digits and the
// few marks host names (and SSH aliases) carry. Lower-cased.
std::optional<std::string> RemoteHost(std::string_view host) {
  if (host.empty()) return std::nullopt;
  const bool bracketed = host.front() == '[';
  if (bracketed && (host.size() < 3 || host.back() != ']')) return std::nullopt;
  const std::string_view inside = bracketed ? host.substr(1, host.size() - 2) : host;
  for (const char c : inside) {
    const bool allowed = IsAsciiAlnum(c) || c == '-' || c == '.' || c == '_' ||
                         (bracketed && (c == ':' || c == '%'));
    if (!allowed) return std::nullopt;
  }
  return AsciiLower(host);
}

// `host` and `path` joined as a name, or nullopt when either is no part of
// one.
std::optional<std::string> HostAndPath(std::string_view host, std::string_view path) {
  const std::optional<std::string> clean_host = RemoteHost(host);
  if (!clean_host.has_value()) return std::nullopt;
  const std::optional<std::vector<std::string_view>> segments = CleanSegments(path);
  if (!segments.has_value()) return std::nullopt;
  return *clean_host + "/" + Join(*segments);
}

// The text after the user-info of an authority (everything up to its last
// "@", which a password may not hold unescaped).
std::string_view WithoutUserInfo(std::string_view authority) {
  const size_t at = authority.rfind('@');
  return at == std::string_view::npos ? authority : authority.substr(at + 1);
}

std::optional<std::string> NameOfUrl(std::string_view scheme, std::string_view rest) {
  // A query or fragment says nothing about which repository it is.
  rest = rest.substr(0, rest.find_first_of("?#"));
  const size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? "" : rest.substr(slash);
  if (scheme == "file") {
    if (!authority.empty() && AsciiLower(authority) != "localhost") return std::nullopt;
    return LocalName(path);
  }
  if (std::find(kRemoteSchemes.begin(), kRemoteSchemes.end(), scheme) == kRemoteSchemes.end()) {
    return std::nullopt;
  }
  std::string_view host = WithoutUserInfo(authority);
  // The port: digits after the last colon outside any brackets.
  const size_t close = host.rfind(']');
  const size_t colon = host.rfind(':');
  if (colon != std::string_view::npos && (close == std::string_view::npos || colon > close)) {
    const std::string_view port = host.substr(colon + 1);
    for (const char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    host = host.substr(0, colon);
  }
  return HostAndPath(host, path);
}

std::optional<std::string> NameOfScpForm(std::string_view url) {
  // The colon that ends the host: past any brackets.
  const size_t bracket = url.find('[');
  size_t from = 0;
  if (bracket != std::string_view::npos && bracket < url.find(':')) {
    from = url.find(']', bracket);
    if (from == std::string_view::npos) return std::nullopt;
  }
  const size_t colon = url.find(':', from);
  if (colon == std::string_view::npos) return std::nullopt;
  const size_t slash = url.find('/');
  if (slash != std::string_view::npos && slash < colon) return std::nullopt;
  const std::string_view path = url.substr(colon + 1);
  if (path.starts_with(':')) return std::nullopt;
  // "user:password@host:path" reads as the host "user": what looks like
  // user-info past the colon is no part of a name.
  if (path.substr(0, path.find('/')).find('@') != std::string_view::npos) return std::nullopt;
  return HostAndPath(WithoutUserInfo(url.substr(0, colon)), path);
}

// A label of a DNS-like host: letters, digits and inner hyphens.
bool IsHostLabel(std::string_view label) {
  if (label.empty() || label.front() == '-' || label.back() == '-') return false;
  for (const char c : label) {
    if (!IsAsciiAlnum(c) && c != '-') return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> RepositoryNameOfRemote(std::string_view url) {
  if (url.empty() || HasControlCharacter(url)) return std::nullopt;
  if (url.front() == '/') return LocalName(url);
  const size_t scheme_end = url.find("://");
  if (scheme_end != std::string_view::npos) {
    return NameOfUrl(AsciiLower(url.substr(0, scheme_end)), url.substr(scheme_end + 3));
  }
  return NameOfScpForm(url);
}

std::optional<std::string> RepositoryNameOf(std::string_view given) {
  if (given.empty() || given.front() == '/' || HasControlCharacter(given) ||
      given.find('\\') != std::string_view::npos || given.find("://") != std::string_view::npos) {
    return std::nullopt;
  }
  while (given.ends_with('/')) given.remove_suffix(1);
  const std::vector<std::string_view> segments = Split(given, '/');
  if (segments.size() < 2) return std::nullopt;
  for (const std::string_view segment : segments) {
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
  }
  const std::string host = AsciiLower(segments.front());
  if (host != "localhost") {
    const std::vector<std::string_view> labels = Split(host, '.');
    if (labels.size() < 2) return std::nullopt;
    for (const std::string_view label : labels) {
      if (!IsHostLabel(label)) return std::nullopt;
    }
  }
  const std::optional<std::vector<std::string_view>> path =
      CleanSegments(given.substr(segments.front().size()));
  if (!path.has_value()) return std::nullopt;
  return host + "/" + Join(*path);
}

std::string RewrittenUrl(std::string_view url, const std::vector<UrlRewrite>& rewrites) {
  // Git keeps its rules per base, the bases in the order they first appear,
  // and takes the first of the longest prefixes in that order.
  const auto first_of_base = [&rewrites](const UrlRewrite& rule) {
    size_t first = 0;
    while (rewrites[first].base != rule.base) ++first;
    return first;
  };
  const UrlRewrite* longest = nullptr;
  for (const UrlRewrite& rule : rewrites) {
    if (!url.starts_with(rule.prefix)) continue;
    if (longest == nullptr || rule.prefix.size() > longest->prefix.size() ||
        (rule.prefix.size() == longest->prefix.size() &&
         first_of_base(rule) < first_of_base(*longest))) {
      longest = &rule;
    }
  }
  if (longest == nullptr) return std::string(url);
  return longest->base + std::string(url.substr(longest->prefix.size()));
}

std::optional<std::string> RepositoryNameOfConfiguredRemote(
    std::string_view url, const std::vector<UrlRewrite>& rewrites) {
  const auto has_host = [](const std::optional<std::string>& name) {
    return name.has_value() && !name->starts_with('/') && RepositoryNameOf(*name).has_value();
  };
  std::optional<std::string> configured = RepositoryNameOfRemote(url);
  if (has_host(configured)) return configured;
  std::optional<std::string> rewritten = RepositoryNameOfRemote(RewrittenUrl(url, rewrites));
  if (configured.has_value() && configured->starts_with('/') && !has_host(rewritten)) {
    return configured;
  }
  return rewritten;
}

}  // namespace jot::journal
