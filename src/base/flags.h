// Command-line flag parsing for one command: string, 64-bit integer, boolean
// and repeatable string flags, written with one or two leading dashes. The
// syntax, the messages and the listing format are part of the program's
// interface and are fixed here.
#ifndef JOTLINE_BASE_FLAGS_H_
#define JOTLINE_BASE_FLAGS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "base/stream.h"

namespace jot::base {

enum class ParseOutcome {
  kParsed,         // flags set; positional() holds the rest
  kHelpRequested,  // -h/-help/--h/--help: the usage printer has run
  kFailed,         // error() holds the message; message line and usage were written
};

class FlagSet {
 public:
  // `name` is the command name the set belongs to. Messages and the usage go
  // to `output` (standard error in the binary), which must outlive the set.
  FlagSet(std::string name, Output* output);

  const std::string& name() const { return name_; }

  // Registers a flag. Each target must outlive the set; it is set to the
  // default now. The listing shows a default only when it is not the zero
  // value ("" or 0). Registering a name again replaces the earlier flag.
  void String(std::string name, std::string* target, std::string default_value, std::string usage);
  void Int(std::string name, int64_t* target, int64_t default_value, std::string usage);
  void Bool(std::string name, bool* target, std::string usage);
  // A repeatable string flag: every occurrence appends its value unchanged.
  // The listing shows it with the kind word "value".
  void List(std::string name, std::vector<std::string>* target, std::string usage);

  // Leaves the defined flag `name` out of Listing(); it parses, and is set
  // and reported, as every other flag. For flags added to a command whose
  // listing is read byte for byte by others: the flag stays documented
  // elsewhere (the manual), not in the listing. No effect on an unknown name.
  void Unlisted(std::string_view name);

  // An unlisted flag that exists only with the one value `value`, written
  // "-name value" or "-name=value": it sets *target to true. Every other use
  // (another value, no value, a value in other case) fails exactly as an
  // undefined flag does, "flag provided but not defined: -<name>", so a
  // command that never had the flag keeps every failure it had. The typed
  // setters treat it as undefined too.
  void UnlistedChoice(std::string name, std::string value, bool* target, std::string usage);

  // Replaces the usage printer. By default it writes Listing() to the output.
  void SetUsage(std::function<void()> usage) { usage_ = std::move(usage); }

  // Parses `args` (without the command name). Parsing stops at the first
  // argument that does not start with "-" or is exactly "-"; "--" ends the
  // flags and is dropped. On kFailed the message line ("<message>\n") and
  // the usage have been written to the output.
  ParseOutcome Parse(const std::vector<std::string>& args);

  // Parses `args` for a command that takes flags only (`jotline mcp`,
  // `jotline serve`), with the usage "Usage: jotline NAME [options]", a
  // blank line and Listing(). True when parsed; false when help was asked
  // for (and written). Fails with the parse error, or with "unexpected
  // positional arguments".
  absl::StatusOr<bool> ParseFlagsOnly(const std::vector<std::string>& args);

  // Typed values for callers that hold them already decoded (arguments that
  // arrived as JSON rather than as words): each sets the flag `name` and
  // marks it given, as Parse would for the same value, and fails with
  // "flag provided but not defined: -<name>" for an unknown name, or
  // "flag -<name> is not a <kind> flag" (an int, a boolean, ...) for a
  // flag of another kind.
  // SetList replaces the list, as one Parse of the repeated flag fills it.
  absl::Status SetString(std::string_view name, std::string value);
  absl::Status SetBool(std::string_view name, bool value);
  absl::Status SetInt(std::string_view name, int64_t value);
  absl::Status SetList(std::string_view name, std::vector<std::string> values);

  // The failure message of the last Parse (empty unless kFailed).
  const std::string& error() const { return error_; }
  // The arguments left after the flags.
  const std::vector<std::string>& positional() const { return positional_; }
  // True when the last Parse set the flag, whatever the value.
  bool Given(std::string_view name) const { return given_.find(name) != given_.end(); }
  // Every flag the last Parse set.
  const std::set<std::string, std::less<>>& given() const { return given_; }
  // True when `name` is a defined flag, and whether it is boolean.
  bool Defines(std::string_view name) const;
  bool IsBool(std::string_view name) const;

  // The flag listing: one block per listed flag in lexical order of the
  // names.
  std::string Listing() const;

 private:
  enum class Kind { kString, kInt, kBool, kList, kChoice };
  struct Flag {
    Kind kind;
    std::string usage;
    std::string default_text;  // as the listing shows it; empty for zero
    void* target;
    bool listed = true;
    std::string choice = {};  // kChoice: the one value the flag accepts
  };
  // Sets one flag from its value text; returns the failure message or "".
  // `has_value` is false only for a boolean written without "=".
  static std::string Set(std::string_view name, const Flag& flag, std::string_view value,
                         bool has_value);
  // The target of the flag `name` when it is of `kind`, the flag marked
  // given; else the error the typed setters return.
  absl::StatusOr<void*> TypedTarget(std::string_view name, Kind kind, std::string_view kind_word);
  // Records `message`, writes it as a line and runs the usage printer.
  ParseOutcome Fail(std::string message);
  void RunUsage();

  std::string name_;
  Output* output_;
  std::function<void()> usage_;  // empty: write Listing()
  std::map<std::string, Flag, std::less<>> flags_;
  std::set<std::string, std::less<>> given_;
  std::vector<std::string> positional_;
  std::string error_;
};

}  // namespace jot::base

#endif  // JOTLINE_BASE_FLAGS_H_
