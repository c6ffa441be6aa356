/*
 * Runs ParseListenAddress over tables of accepted and refused flag values. Accepted ones check
 * address, port and loopback together, refused ones the one fixed message, and a failed check
 * prints its input to tell the row.
 */
#include "serve/listen_address.h"

#include <gtest/gtest.h>

#include "base/status.h"

namespace jot::serve {
namespace {

TEST(ListenAddressTest, TakesLiteralAddressesAndTellsLoopback) {
  struct Case {
    const char* text;
    const char* address;
    uint16_t port;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1:8787", "127.0.0.1", 8787, true},
      {"127.1.2.3:0", "127.1.2.3", 0, true},
      {"0.0.0.0:443", "0.0.0.0", 443, false},
      {"192.168.1.5:65535", "192.168.1.5", 65535, false},
      {"[::1]:8787", "::1", 8787, true},
      {"[::]:80", "::", 80, false},
      {"[::ffff:127.0.0.1]:80", "::ffff:127.0.0.1", 80, false},
  };
  for (const Case& c : cases) {
    absl::StatusOr<ListenAddress> parsed = ParseListenAddress(c.text);
    // ASSERT leaves the test here, because reading through parsed on an error status would abort
    // the program.
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << base::Message(parsed.status());
    EXPECT_EQ(parsed->address, c.address) << c.text;
    EXPECT_EQ(parsed->port, c.port) << c.text;
    EXPECT_EQ(parsed->loopback, c.loopback) << c.text;
  }
}

TEST(ListenAddressTest, RefusesNamesAndBadPorts) {
  // "[::1]" fails on its port, as the last colon leaves "1]"; "::1:8787" passes the port but
  // leaves an unbracketed "::1", which IPv4 parsing refuses.
  for (const char* text : {"localhost:8787", "127.0.0.1", "127.0.0.1:", "127.0.0.1:65536",
                           "127.0.0.1:-1", "127.0.0.1:80x", "::1:8787", "[::1]", "[::1:80",
                           "0177.0.0.1:80", "127.1:80", ":8787", "[example]:80"}) {
    absl::StatusOr<ListenAddress> parsed = ParseListenAddress(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(base::Message(parsed.status()),
              "--listen must be ADDRESS:PORT with a literal IPv4 or [IPv6] address");
  }
}

}  // namespace
}  // namespace jot::serve
