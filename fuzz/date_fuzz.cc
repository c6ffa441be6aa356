// Fuzzes the date-text reader: it accepts exactly the texts that are the
// YYYY-MM-DD form of the day they name, and fails with a one-line reason
// otherwise.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "absl/strings/str_format.h"
#include "absl/time/civil_time.h"
#include "base/utf8.h"
#include "fuzz_check.h"
#include "journal/timestamp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const absl::StatusOr<absl::CivilDay> day = jot::journal::ParseDate(input);
  if (!day.ok()) {
    const std::string message(day.status().message());
    FUZZ_CHECK(!message.empty() && message.find('\n') == std::string::npos);
    FUZZ_CHECK(jot::base::IsValidUtf8(message));
    // A text of the right shape whose fields name a real day is never
    // refused.
    if (input.size() == 10 && input[4] == '-' && input[7] == '-') {
      int y = 0, m = 0, d = 0;
      bool digits = true;
      for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        digits = digits && input[i] >= '0' && input[i] <= '9';
      if (digits) {
        y = std::stoi(std::string(input.substr(0, 4)));
        m = std::stoi(std::string(input.substr(5, 2)));
        d = std::stoi(std::string(input.substr(8, 2)));
        const absl::CivilDay normal(y, m, d);
        FUZZ_CHECK(m < 1 || m > 12 || normal.month() != m || normal.day() != d);
      }
    }
    return 0;
  }
  FUZZ_CHECK(day->year() >= 0 && day->year() <= 9999);
  const std::string written =
      absl::StrFormat("%04d-%02d-%02d", day->year(), day->month(), day->day());
  FUZZ_CHECK(written == input);
  return 0;
}
