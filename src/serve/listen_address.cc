/*
 * Splits the flag at its last colon, checks the port, then lets inet_pton decide whether the host
 * is a literal address. Brackets choose IPv6 and anything else must be IPv4.
 */
#include "serve/listen_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "absl/strings/ascii.h"
#include "base/status.h"

namespace jot::serve {
namespace {

constexpr std::string_view kListenForm =
    "--listen must be ADDRESS:PORT with a literal IPv4 or [IPv6] address";

bool ParsePort(std::string_view text, uint16_t* port) {
  // At most five digits keep value at 99999 or below, so it cannot overflow before the range
  // check.
  if (text.empty() || text.size() > 5) return false;
  uint32_t value = 0;
  for (char c : text) {
    if (!absl::ascii_isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

absl::StatusOr<ListenAddress> ParseListenAddress(std::string_view text) {
  // The last colon, since an IPv6 literal has its own: "[::1]:8787" splits into "[::1]" and
  // "8787".
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return base::Error(kListenForm);
  std::string_view host = text.substr(0, colon);
  ListenAddress result;
  if (!ParsePort(text.substr(colon + 1), &result.port)) return base::Error(kListenForm);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    result.address = std::string(host.substr(1, host.size() - 2));
    in6_addr v6;
    if (::inet_pton(AF_INET6, result.address.c_str(), &v6) != 1) return base::Error(kListenForm);
    result.loopback = std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
    return result;
  }
  result.address = std::string(host);
  in_addr v4;
  // inet_pton takes only the dotted-quad form: no octal, no short forms.
  if (::inet_pton(AF_INET, result.address.c_str(), &v4) != 1) return base::Error(kListenForm);
  result.loopback = (ntohl(v4.s_addr) >> 24) == 127;
  return result;
}

}  // namespace jot::serve
