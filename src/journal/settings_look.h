// What a store knows of its journal's settings table between looks. A store
// finds at open whether the table is there; a long-lived process (an MCP
// server, a report server) must still see a table another process makes
// later, such as the one `projects --by repository` writes, without asking
// the journal before every read. So a look that found no table is trusted
// for kSettingsLookInterval only; a table once seen stays, since nothing
// drops it. A one-shot command reads within the interval of its open's
// look and pays nothing; a long-lived one pays at most one look per
// interval while the table is missing.
#ifndef JOTLINE_JOURNAL_SETTINGS_LOOK_H_
#define JOTLINE_JOURNAL_SETTINGS_LOOK_H_

#include <chrono>

namespace jot::journal {

inline constexpr std::chrono::milliseconds kSettingsLookInterval{1000};

class SettingsLook {
 public:
  using Clock = std::chrono::steady_clock;

  // Takes the answer of a look made now (or of a write that made the table).
  void Saw(bool present) {
    looked_ = true;
    present_ = present;
    at_ = Clock::now();
  }

  // Whether a read must look before it trusts present(): nothing looked
  // yet, or the last look found no table and is older than the interval.
  bool Due() const {
    return !looked_ || (!present_ && Clock::now() - at_ >= kSettingsLookInterval);
  }

  // The last look's answer; false before any look.
  bool present() const { return present_; }

 private:
  bool looked_ = false;
  bool present_ = false;
  Clock::time_point at_;
};

}  // namespace jot::journal

#endif  // JOTLINE_JOURNAL_SETTINGS_LOOK_H_
