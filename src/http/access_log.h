// The access line the server writes for each answered request, and the one
// place those lines are written from every worker.
//
// A line is `2027-01-01T20:40:00Z POST /mcp 200 3ms token=ci`: the time the
// request arrived (RFC 3339, UTC, seconds), the method, the path without its
// query, the status, the milliseconds until the answer was written, and the
// token name or "-". Nothing else of the request ever reaches a line.
#ifndef JOTLINE_HTTP_ACCESS_LOG_H_
#define JOTLINE_HTTP_ACCESS_LOG_H_

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

#include "base/stream.h"

namespace jot::http {

struct AccessRecord {
  std::chrono::system_clock::time_point arrived;
  std::string_view method;  // empty when the request line could not be read
  std::string_view target;  // as sent; the query is cut here
  int status = 0;
  std::chrono::milliseconds elapsed{0};
  std::string_view token_name;  // empty: no token
};

// The line for one record, ending in a newline.
std::string FormatAccessLine(const AccessRecord& record);

// Writes whole lines to one output from many threads; with `quiet`, writes
// nothing. A failed write is dropped: the log never stops an answer.
class AccessLog {
 public:
  AccessLog(base::Output& out, bool quiet) : out_(out), quiet_(quiet) {}
  void Write(const AccessRecord& record);
  // Any other line for the same output (the listening line), under the same
  // lock.
  void WriteLine(std::string_view line);

 private:
  base::Output& out_;
  const bool quiet_;
  std::mutex mutex_;
};

}  // namespace jot::http

#endif  // JOTLINE_HTTP_ACCESS_LOG_H_
