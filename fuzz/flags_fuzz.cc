// Fuzzes the flag parser with the journal commands' flag sets. The first
// byte picks the command, the rest is the argument list, split at NUL bytes
// (an argument can never hold one). Checks that every outcome is one of the
// three with the documented output, that parsing is repeatable, that the
// positional arguments are exactly where parsing stopped, and that integer
// and boolean values follow the documented number and truth syntax.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/flags.h"
#include "base/stream.h"
#include "commands/commands.h"
#include "fuzz_args.h"
#include "fuzz_check.h"

namespace {

using jot::base::FlagSet;
using jot::base::ParseOutcome;

// The journal commands' real flag sets, as the front end registers them.
using Values = jot::commands::JournalFlags;
using Command = jot::commands::JournalCommand;
constexpr const char* kCommandNames[] = {"add", "list", "show", "export", "backup"};
constexpr int kCommandCount = 5;

struct Parsed {
  ParseOutcome outcome;
  std::string error;
  std::vector<std::string> positional;
  std::string written;
  std::string listing;
  Values values;
};

Parsed ParseWith(Command c, const std::vector<std::string>& args, bool check_listing) {
  jot::base::StringOutput out;
  Parsed p;
  FlagSet set(kCommandNames[static_cast<int>(c)], &out);
  jot::commands::DefineJournalFlags(c, set, p.values);
  if (check_listing) p.listing = set.Listing();
  p.outcome = set.Parse(args);
  p.error = set.error();
  p.positional = set.positional();
  p.written = out.str();
  // The listing shows defaults, not values.
  if (check_listing) FUZZ_CHECK(set.Listing() == p.listing);
  return p;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool IsKnownMessage(std::string_view m) {
  for (std::string_view prefix :
       {"flag provided but not defined: -", "bad flag syntax: ", "flag needs an argument: -",
        "invalid value \"", "invalid boolean value \""}) {
    if (StartsWith(m, prefix)) return true;
  }
  return false;
}

// The integer syntax: optional sign; 0x/0o/0b prefixes (either case) or a
// leading 0 for octal; underscores only between digits or after a prefix;
// the value must fit in 64 bits. Returns the value, or the reason.
struct IntResult {
  bool ok;
  int64_t value;
  std::string reason;
};

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool UnderscoresOk(std::string_view s) {
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

IntResult ReferenceInt(std::string_view text) {
  IntResult syntax{false, 0, "parse error"}, range{false, 0, "value out of range"};
  if (text.empty()) return syntax;
  std::string_view s = text;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return syntax;
  const std::string_view unsigned_text = s;
  unsigned base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && Lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  uint64_t n = 0;
  bool underscores = false;
  const uint64_t cutoff = UINT64_MAX / base + 1;
  for (const char c : s) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      d = static_cast<unsigned>(Lower(c) - 'a' + 10);
    } else {
      return syntax;
    }
    if (d >= base) return syntax;
    if (n >= cutoff) return range;
    n *= base;
    const uint64_t n1 = n + d;
    if (n1 < n) return range;
    n = n1;
  }
  if (underscores && !UnderscoresOk(unsigned_text)) return syntax;
  const uint64_t limit = uint64_t{1} << 63;
  if (!negative && n >= limit) return range;
  if (negative && n > limit) return range;
  const int64_t value = negative ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
  return {true, value, ""};
}

std::optional<bool> ReferenceBool(std::string_view text) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == f) return false;
  }
  return std::nullopt;
}

// A set with one integer and one boolean flag, for the value checks.
struct ValueSet {
  jot::base::StringOutput out;
  int64_t limit = 100;
  bool untagged = false;
  FlagSet set{"list", &out};
  ValueSet() {
    set.Int("limit", &limit, 100, "page size");
    set.Bool("untagged", &untagged, "only entries without tags");
  }
};

void CheckIntSyntax(const std::string& text) {
  ValueSet v;
  const ParseOutcome outcome = v.set.Parse({"-limit=" + text});
  const IntResult want = ReferenceInt(text);
  if (want.ok != (outcome == ParseOutcome::kParsed) || (want.ok && v.limit != want.value) ||
      (!want.ok && !v.set.error().ends_with(": " + want.reason))) {
    std::fprintf(stderr, "limit %s: want %s %lld, got outcome %d value %lld error %s\n",
                 text.c_str(), want.reason.c_str(), static_cast<long long>(want.value),
                 static_cast<int>(outcome), static_cast<long long>(v.limit), v.set.error().c_str());
  }
  if (want.ok) {
    FUZZ_CHECK(outcome == ParseOutcome::kParsed);
    FUZZ_CHECK(v.limit == want.value);
  } else {
    FUZZ_CHECK(outcome == ParseOutcome::kFailed);
    FUZZ_CHECK(StartsWith(v.set.error(), "invalid value \""));
    FUZZ_CHECK(v.set.error().ends_with(" for flag -limit: " + want.reason));
  }
}

void CheckBoolSyntax(const std::string& text) {
  ValueSet v;
  const ParseOutcome outcome = v.set.Parse({"--untagged=" + text});
  const std::optional<bool> want = ReferenceBool(text);
  if (want) {
    FUZZ_CHECK(outcome == ParseOutcome::kParsed);
    FUZZ_CHECK(v.untagged == *want);
  } else {
    FUZZ_CHECK(outcome == ParseOutcome::kFailed);
    FUZZ_CHECK(StartsWith(v.set.error(), "invalid boolean value \""));
    FUZZ_CHECK(v.set.error().ends_with("\" for -untagged: parse error"));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Command command = static_cast<Command>(data[0] % kCommandCount);
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::vector<std::string> args = SplitAtNul(rest);

  const Parsed p = ParseWith(command, args, true);
  switch (p.outcome) {
    case ParseOutcome::kFailed:
      FUZZ_CHECK(IsKnownMessage(p.error));
      // The message line, then the usage (the listing, by default).
      FUZZ_CHECK(p.written == p.error + "\n" + p.listing);
      break;
    case ParseOutcome::kHelpRequested:
      FUZZ_CHECK(p.error.empty());
      FUZZ_CHECK(p.written == p.listing);
      break;
    case ParseOutcome::kParsed: {
      FUZZ_CHECK(p.error.empty());
      FUZZ_CHECK(p.written.empty());
      // The positional arguments are the tail where parsing stopped: at a
      // non-flag word, or right after a dropped "--".
      FUZZ_CHECK(p.positional.size() <= args.size());
      const size_t k = args.size() - p.positional.size();
      for (size_t i = 0; i < p.positional.size(); ++i) FUZZ_CHECK(p.positional[i] == args[k + i]);
      const bool after_separator = k > 0 && args[k - 1] == "--";
      if (!after_separator && !p.positional.empty()) {
        const std::string& first = p.positional[0];
        FUZZ_CHECK(first.empty() || first[0] != '-' || first == "-");
      }
      break;
    }
  }

  // The same arguments parse the same way again.
  const Parsed again = ParseWith(command, args, false);
  FUZZ_CHECK(again.outcome == p.outcome && again.error == p.error &&
             again.positional == p.positional && again.written == p.written &&
             again.values == p.values);

  // Every argument, read as a number and as a truth value.
  for (size_t i = 0; i < args.size() && i < 2; ++i) {
    CheckIntSyntax(args[i]);
    CheckBoolSyntax(args[i]);
  }
  return 0;
}
