/*
 * Turns a request's record into one line of text and writes it to the shared output under a mutex.
 * The line is built before the lock is taken, so threads wait for one another only during the
 * write.
 */
#include "http/access_log.h"

#include <time.h>

#include <string>

namespace jot::http {
namespace {

std::string Rfc3339Utc(std::chrono::system_clock::time_point at) {
  const time_t seconds = std::chrono::system_clock::to_time_t(at);
  struct tm parts {};
  // gmtime_r fills the caller's struct, where gmtime would share one static buffer between the
  // workers.
  gmtime_r(&seconds, &parts);
  char text[32];
  const size_t n = strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return std::string(text, n);
}

std::string_view OrDash(std::string_view text) { return text.empty() ? "-" : text; }

}  // namespace

std::string FormatAccessLine(const AccessRecord& record) {
  std::string_view path = record.target;
  // Without a '?', find gives npos and substr keeps the whole target; "/mcp?" becomes "/mcp".
  path = path.substr(0, path.find('?'));
  std::string line = Rfc3339Utc(record.arrived);
  line += ' ';
  line += OrDash(record.method);
  line += ' ';
  line += OrDash(path);
  line += ' ';
  line += std::to_string(record.status);
  line += ' ';
  line += std::to_string(record.elapsed.count());
  line += "ms token=";
  line += OrDash(record.token_name);
  line += '\n';
  return line;
}

void AccessLog::Write(const AccessRecord& record) {
  if (quiet_) return;
  const std::string line = FormatAccessLine(record);
  const std::lock_guard<std::mutex> lock(mutex_);
  (void)out_.Write(line);
}

void AccessLog::WriteLine(std::string_view line) {
  const std::lock_guard<std::mutex> lock(mutex_);
  (void)out_.Write(line);
}

}  // namespace jot::http
