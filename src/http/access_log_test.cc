/*
 * Compares formatted access lines with their exact expected text, row by row, then writes one
 * record through a loud and a quiet AccessLog to show that the flag alone decides whether output
 * appears.
 */
#include "http/access_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/stream.h"

namespace jot::http {
namespace {

using std::chrono::milliseconds;

std::chrono::system_clock::time_point At(time_t seconds) {
  return std::chrono::system_clock::from_time_t(seconds);
}

TEST(AccessLineTest, Format) {
  const time_t kNewYear2027 = 1798761600;  // 2027-01-01T00:00:00Z
  struct Row {
    AccessRecord record;
    std::string line;
  };
  // The first row adds 20 * 3600 + 40 * 60 = 74400 seconds to midnight, which must print as
  // 20:40:00.
  const Row rows[] = {
      {{At(kNewYear2027 + 20 * 3600 + 40 * 60), "POST", "/mcp", 200, milliseconds(3), "ci"},
       "2027-01-01T20:40:00Z POST /mcp 200 3ms token=ci\n"},
      // The query never reaches the line; nor does a missing token.
      {{At(kNewYear2027), "GET", "/?project=secret&tag=x", 303, milliseconds(0), ""},
       "2027-01-01T00:00:00Z GET / 303 0ms token=-\n"},
      {{At(kNewYear2027), "GET", "/mcp?", 405, milliseconds(12), ""},
       "2027-01-01T00:00:00Z GET /mcp 405 12ms token=-\n"},
      // A request whose line could not be read.
      {{At(kNewYear2027), "", "", 400, milliseconds(1), ""},
       "2027-01-01T00:00:00Z - - 400 1ms token=-\n"},
  };
  for (const Row& row : rows) {
    // Names the failing row by its expected line, since all rows share one assertion.
    SCOPED_TRACE(row.line);
    EXPECT_EQ(FormatAccessLine(row.record), row.line);
  }
}

TEST(AccessLogTest, QuietWritesNothing) {
  // The loud log goes first to prove that this record does produce output; otherwise an empty
  // quiet output would show nothing.
  const AccessRecord record{At(0), "GET", "/", 200, milliseconds(1), ""};
  base::StringOutput loud_out;
  AccessLog loud(loud_out, /*quiet=*/false);
  loud.Write(record);
  // The whole line must arrive in a single write, not piece by piece.
  EXPECT_EQ(loud_out.writes(), 1);
  EXPECT_EQ(loud_out.str(), FormatAccessLine(record));

  base::StringOutput quiet_out;
  AccessLog quiet(quiet_out, /*quiet=*/true);
  quiet.Write(record);
  EXPECT_EQ(quiet_out.str(), "");
}

}  // namespace
}  // namespace jot::http
