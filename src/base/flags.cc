/*
 * Maps flag names to caller-owned variables and fills those variables from a command line or
 * through typed setters. Defining a flag writes its default to the target at once and records the
 * target with a kind, which later decides how the untyped pointer is cast. Parse then walks the
 * arguments, hands each value to Set for conversion, and keeps what follows the flags as
 * positional arguments. Flags must be defined before parsing, and their targets must outlive the
 * set's use. Failures and help requests both go through the usage printer, which falls back to the
 * listing built from the same map.
 */
#include "base/flags.h"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "base/quote.h"
#include "base/status.h"

namespace jot::base {
namespace {

// The two failures stay apart so that Set can report "parse error" or "value out of range".
enum class NumberResult { kOk, kSyntax, kRange };

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Underscores may only separate digits, or follow a base prefix; `s` is the
// number without its sign.
bool UnderscoresWellPlaced(std::string_view s) {
  char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' other
  size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0') {
    char p = LowerAscii(s[1]);
    if (p == 'b' || p == 'o' || p == 'x') {
      // The prefix counts as a digit, so an underscore may follow it directly: "0x_1f" passes,
      // while "_1" fails because nothing precedes the underscore.
      i = 2;
      saw = '0';
      hex = p == 'x';
    }
  }
  for (; i < s.size(); ++i) {
    char c = LowerAscii(s[i]);
    if ((c >= '0' && c <= '9') || (hex && c >= 'a' && c <= 'f')) {
      saw = '0';
    } else if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
    } else {
      if (saw == '_') return false;
      saw = '!';
    }
  }
  // A trailing underscore has no digit after it, so "1_" is refused here; "1__7" already failed at
  // its second underscore.
  return saw != '_';
}

// Reads an unsigned number whose base comes from its prefix. Errors are
// reported in the order the digits are read, so an overflow before a bad
// character is a range error.
NumberResult ParseMagnitude(std::string_view s, uint64_t* out) {
  if (s.empty()) return NumberResult::kSyntax;
  const std::string_view whole = s;
  uint64_t base = 10;
  if (s[0] == '0') {
    // A prefix needs at least one character after it. A bare "0x" is therefore read as octal and
    // fails on the "x", while a lone "0" leaves no digits to read and yields zero.
    char p = s.size() >= 3 ? LowerAscii(s[1]) : '\0';
    if (p == 'b' || p == 'o' || p == 'x') {
      base = p == 'b' ? 2 : p == 'o' ? 8 : 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // The smallest n for which n * base no longer fits. For base 10 it is 1844674407370955162; one
  // less still multiplies safely to 18446744073709551610, and the wrap check after the
  // multiplication then refuses a last digit above 5.
  const uint64_t cutoff = kMax / base + 1;
  bool underscores = false;
  uint64_t n = 0;
  for (char c : s) {
    if (c == '_') {
      underscores = true;
      continue;
    }
    char lower = LowerAscii(c);
    uint64_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint64_t>(c - '0');
    } else if (lower >= 'a' && lower <= 'z') {
      digit = static_cast<uint64_t>(lower - 'a') + 10;
    } else {
      return NumberResult::kSyntax;
    }
    // Letters get values from 10 up whatever the base, so this one test rejects "8" in octal as
    // well as "g" in hexadecimal.
    if (digit >= base) return NumberResult::kSyntax;
    if (n >= cutoff) return NumberResult::kRange;
    n *= base;
    if (n + digit < n) return NumberResult::kRange;
    n += digit;
  }
  // Checks the text with its prefix still on: in "0_7" the leading zero is what permits the
  // underscore, and it has been stripped from s by now.
  if (underscores && !UnderscoresWellPlaced(whole)) return NumberResult::kSyntax;
  *out = n;
  return NumberResult::kOk;
}

// A signed 64-bit integer in any of the forms "+17", "-0x11", "0o21",
// "0b10001", "021" or "1_7".
NumberResult ParseInt64(std::string_view s, int64_t* out) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    // One sign at most is removed; a second one, as in "+-5", reaches the digit loop and is a
    // syntax error.
    s.remove_prefix(1);
  }
  uint64_t magnitude = 0;
  NumberResult result = ParseMagnitude(s, &magnitude);
  if (result != NumberResult::kOk) return result;
  constexpr uint64_t kLimit = uint64_t{1} << 63;  // |INT64_MIN|
  // The negative side reaches one further: "-9223372036854775808" is accepted, the same digits
  // without the sign are out of range.
  if (negative ? magnitude > kLimit : magnitude >= kLimit) return NumberResult::kRange;
  // Negating in unsigned arithmetic keeps INT64_MIN well defined.
  *out = static_cast<int64_t>(negative ? ~magnitude + 1 : magnitude);
  return NumberResult::kOk;
}

// Accepts just these spellings, so "yes" and "tRUE" fail, and leaves the output untouched on
// failure.
bool ParseBool(std::string_view s, bool* out) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") {
    *out = true;
    return true;
  }
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
    *out = false;
    return true;
  }
  return false;
}

}  // namespace

FlagSet::FlagSet(std::string name, Output* output) : name_(std::move(name)), output_(output) {}

void FlagSet::String(std::string name, std::string* target, std::string default_value,
                     std::string usage) {
  // Must be built before the default is moved into the target. An empty default gives an empty
  // text, which the listing leaves out.
  std::string shown = default_value.empty() ? "" : Quote(default_value);
  *target = std::move(default_value);
  flags_[std::move(name)] = Flag{Kind::kString, std::move(usage), std::move(shown), target};
}

void FlagSet::Int(std::string name, int64_t* target, int64_t default_value, std::string usage) {
  *target = default_value;
  // A default of 0 is likewise not shown in the listing.
  std::string shown = default_value == 0 ? "" : std::to_string(default_value);
  flags_[std::move(name)] = Flag{Kind::kInt, std::move(usage), std::move(shown), target};
}

void FlagSet::Bool(std::string name, bool* target, std::string usage) {
  *target = false;
  flags_[std::move(name)] = Flag{Kind::kBool, std::move(usage), "", target};
}

void FlagSet::List(std::string name, std::vector<std::string>* target, std::string usage) {
  target->clear();
  flags_[std::move(name)] = Flag{Kind::kList, std::move(usage), "", target};
}

// Defines a flag that sets its target to true when given exactly one accepted value. With another
// value, or none, Parse reports it as undefined.
void FlagSet::UnlistedChoice(std::string name, std::string value, bool* target, std::string usage) {
  *target = false;
  Flag flag{Kind::kChoice, std::move(usage), "", target};
  flag.listed = false;
  flag.choice = std::move(value);
  flags_[std::move(name)] = std::move(flag);
}

bool FlagSet::Defines(std::string_view name) const { return flags_.find(name) != flags_.end(); }

// False for an undefined name too, so a caller that must tell the cases apart also asks Defines.
bool FlagSet::IsBool(std::string_view name) const {
  auto it = flags_.find(name);
  return it != flags_.end() && it->second.kind == Kind::kBool;
}

absl::StatusOr<bool> FlagSet::ParseFlagsOnly(const std::vector<std::string>& args) {
  // Installed before parsing because Parse itself prints the usage on help or failure. The closure
  // holds this object's address, so the set must stay in place while it can run.
  SetUsage([this] {
    if (output_ != nullptr) {
      (void)output_->Write("Usage: jotline " + name_ + " [options]\n\n" + Listing());
    }
  });
  switch (Parse(args)) {
    case ParseOutcome::kHelpRequested:
      // Help is not an error: false tells the caller to stop, true to carry on.
      return false;
    case ParseOutcome::kFailed:
      return Error(error_);
    case ParseOutcome::kParsed:
      break;
  }
  if (!positional_.empty()) return Error("unexpected positional arguments");
  return true;
}

ParseOutcome FlagSet::Parse(const std::vector<std::string>& args) {
  // Only the results of an earlier parse are reset. Targets keep their values, so parsing twice
  // appends to list flags again.
  given_.clear();
  positional_.clear();
  error_.clear();
  size_t next = 0;
  while (next < args.size()) {
    const std::string& arg = args[next];
    if (arg.size() < 2 || arg[0] != '-') break;  // also "" and "-"
    size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) {  // "--" ends the flags and is not positional
        ++next;
        break;
      }
      dashes = 2;
    }
    std::string_view name = std::string_view(arg).substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Fail("bad flag syntax: " + arg);
    }
    // From here on, next is the argument after the flag, where a separate value would be.
    ++next;

    std::string_view value;
    // Kept apart from the value because "-name=" gives an explicit empty value, which must not
    // make the flag take the next argument.
    bool has_value = false;
    // Splits at the first equals sign, so "-tag=a=b" gives tag the value "a=b".
    if (size_t equals = name.find('='); equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
      has_value = true;
    }

    auto it = flags_.find(name);
    if (it == flags_.end()) {
      // No command defines these, so they read as a request for help.
      if (name == "h" || name == "help") {
        RunUsage();
        return ParseOutcome::kHelpRequested;
      }
      return Fail("flag provided but not defined: -" + std::string(name));
    }
    const Flag& flag = it->second;
    // Handled ahead of the general value rule so that a missing value also gets the undefined-flag
    // message.
    if (flag.kind == Kind::kChoice) {
      if (!has_value && next < args.size()) {
        value = args[next++];
        has_value = true;
      }
      if (!has_value || value != flag.choice) {
        return Fail("flag provided but not defined: -" + std::string(name));
      }
    }
    // A boolean takes a value only after "=": in "-v false", v becomes true and "false" ends the
    // flags as the first positional argument.
    if (flag.kind != Kind::kBool && !has_value) {
      // The next argument is the value whatever it looks like, "--" included.
      if (next == args.size()) return Fail("flag needs an argument: -" + std::string(name));
      value = args[next++];
      has_value = true;
    }
    // Flags are applied as they are read, so when a later one fails, the earlier targets stay
    // changed.
    if (std::string problem = Set(name, flag, value, has_value); !problem.empty()) {
      return Fail(std::move(problem));
    }
    given_.emplace(name);
  }
  // Takes everything from the stopping point unexamined, including later words that look like
  // flags.
  positional_.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
  return ParseOutcome::kParsed;
}

// Shared lookup of the typed setters. The kind must match exactly, since the caller casts the
// returned pointer on the strength of it; success also marks the flag as given, as parsing would.
absl::StatusOr<void*> FlagSet::TypedTarget(std::string_view name, Kind kind,
                                           std::string_view kind_word) {
  auto it = flags_.find(name);
  if (it == flags_.end() || it->second.kind == Kind::kChoice) {
    return Error("flag provided but not defined: -" + std::string(name));
  }
  if (it->second.kind != kind) {
    return Error("flag -" + std::string(name) + " is not " + std::string(kind_word) + " flag");
  }
  given_.emplace(name);
  return it->second.target;
}

absl::Status FlagSet::SetString(std::string_view name, std::string value) {
  JOT_ASSIGN_OR_RETURN(void* target, TypedTarget(name, Kind::kString, "a string"));
  *static_cast<std::string*>(target) = std::move(value);
  return absl::OkStatus();
}

absl::Status FlagSet::SetBool(std::string_view name, bool value) {
  JOT_ASSIGN_OR_RETURN(void* target, TypedTarget(name, Kind::kBool, "a boolean"));
  *static_cast<bool*>(target) = value;
  return absl::OkStatus();
}

absl::Status FlagSet::SetInt(std::string_view name, int64_t value) {
  JOT_ASSIGN_OR_RETURN(void* target, TypedTarget(name, Kind::kInt, "an int"));
  *static_cast<int64_t*>(target) = value;
  return absl::OkStatus();
}

// Replaces the whole list, whereas each occurrence on the command line appends one element.
absl::Status FlagSet::SetList(std::string_view name, std::vector<std::string> values) {
  JOT_ASSIGN_OR_RETURN(void* target, TypedTarget(name, Kind::kList, "a repeatable"));
  *static_cast<std::vector<std::string>*>(target) = std::move(values);
  return absl::OkStatus();
}

// Returns an empty string on success and the problem's text otherwise. Numbers and booleans are
// converted into a local first, so a bad value leaves the target as it was.
std::string FlagSet::Set(std::string_view name, const Flag& flag, std::string_view value,
                         bool has_value) {
  switch (flag.kind) {
    case Kind::kString:
      *static_cast<std::string*>(flag.target) = std::string(value);
      return "";
    case Kind::kList:
      static_cast<std::vector<std::string>*>(flag.target)->emplace_back(value);
      return "";
    case Kind::kChoice:  // Parse has checked the value
      *static_cast<bool*>(flag.target) = true;
      return "";
    case Kind::kBool: {
      // Starts as true so that the bare flag, which skips ParseBool, switches it on.
      bool parsed = true;
      if (has_value && !ParseBool(value, &parsed)) {
        return "invalid boolean value " + Quote(value) + " for -" + std::string(name) +
               ": parse error";
      }
      *static_cast<bool*>(flag.target) = parsed;
      return "";
    }
    case Kind::kInt: {
      int64_t parsed = 0;
      NumberResult result = ParseInt64(value, &parsed);
      if (result != NumberResult::kOk) {
        return "invalid value " + Quote(value) + " for flag -" + std::string(name) + ": " +
               (result == NumberResult::kRange ? "value out of range" : "parse error");
      }
      *static_cast<int64_t*>(flag.target) = parsed;
      return "";
    }
  }
  return "";
}

// Stores the message, writes it as the first line and the usage after it, and returns the failure
// outcome so that Parse can return this call directly.
ParseOutcome FlagSet::Fail(std::string message) {
  error_ = std::move(message);
  // The message line goes out even if the stream is broken; there is no
  // better place to report that, and the caller still gets error().
  output_->Write(error_ + "\n").IgnoreError();
  RunUsage();
  return ParseOutcome::kFailed;
}

void FlagSet::RunUsage() {
  if (usage_) {
    usage_();
    return;
  }
  output_->Write(Listing()).IgnoreError();
}

// Hides a flag from the listing while it still parses as before; an unknown name is ignored.
void FlagSet::Unlisted(std::string_view name) {
  const auto it = flags_.find(name);
  if (it != flags_.end()) it->second.listed = false;
}

// An int flag "limit" with default 20 gives "  -limit int", then an indented line with its usage
// and "(default 20)".
std::string FlagSet::Listing() const {
  std::string out;
  for (const auto& [name, flag] : flags_) {
    if (!flag.listed) continue;
    out += "  -" + name;
    switch (flag.kind) {
      case Kind::kString:
        out += " string";
        break;
      case Kind::kInt:
        out += " int";
        break;
      case Kind::kList:
        out += " value";
        break;
      case Kind::kBool:
      case Kind::kChoice:  // never listed
        break;
    }
    out += "\n    \t";
    // A usage text of several lines keeps every line under the first.
    for (char c : flag.usage) {
      out += c;
      if (c == '\n') out += "    \t";
    }
    if (!flag.default_text.empty()) out += " (default " + flag.default_text + ")";
    out += "\n";
  }
  return out;
}

}  // namespace jot::base
