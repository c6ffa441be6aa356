// The address `jotline serve --listen` binds: a literal IPv4 address or a
// bracketed IPv6 one, and a port. Host names are refused, so that what the
// server binds is what the flag says, never what a resolver answers.
#ifndef JOTLINE_SERVE_LISTEN_ADDRESS_H_
#define JOTLINE_SERVE_LISTEN_ADDRESS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace jot::serve {

struct ListenAddress {
  std::string address;    // the literal without brackets: "127.0.0.1", "::1"
  uint16_t port = 0;      // 0: any free port
  bool loopback = false;  // 127.0.0.0/8 or ::1
};

// Parses "ADDR:PORT" or "[ADDR]:PORT" (port 0 to 65535). Fails with
// "--listen must be ADDRESS:PORT with a literal IPv4 or [IPv6] address".
absl::StatusOr<ListenAddress> ParseListenAddress(std::string_view text);

}  // namespace jot::serve

#endif  // JOTLINE_SERVE_LISTEN_ADDRESS_H_
