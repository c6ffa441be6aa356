// Fuzzes the todo commands' argument reordering together with the flag
// parser, and the JSON patch reader. The first byte picks the sub-command
// and the mode; for arguments the rest is split at NUL bytes.
//
// Checks: the reordering only moves arguments (each group keeps its order,
// one "--" is dropped and one added); after it the parser stops exactly at
// the added separator, so every positional argument reaches the checks
// unchanged and no flag is left behind among them; the patch reader fails
// only with its documented messages and accepts only one object.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/flags.h"
#include "base/stream.h"
#include "base/text.h"
#include "base/utf8.h"
#include "commands/json_input.h"
#include "commands/todo_args.h"
#include "fuzz_args.h"
#include "fuzz_check.h"
#include "journal/todo.h"

namespace {

using jot::base::FlagSet;
using jot::base::ParseOutcome;

using jot::commands::TodoCommand;
using jot::commands::TodoFlags;

// In the order of TodoCommand.
constexpr const char* kSubNames[] = {"add", "list", "show", "update", "done", "reopen"};
constexpr int kSubCount = 6;

bool IsPositionalWord(const std::string& arg) { return arg.empty() || arg[0] != '-' || arg == "-"; }

// True when `part` is `whole` with some elements left out, order kept.
bool IsSubsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  size_t j = 0;
  for (const std::string& w : whole) {
    if (j < part.size() && part[j] == w) ++j;
  }
  return j == part.size();
}

// The reordering as the todo commands describe it, written out plainly:
// flag arguments (with the value a defined non-boolean flag takes along),
// then "--", then the positional words, each group in input order.
struct Split {
  std::vector<std::string> flags, positional;
  bool ended_early = false;  // a value flag was the last argument
};

Split ReferenceSplit(const FlagSet& set, const std::vector<std::string>& args) {
  Split s;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      s.positional.insert(s.positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                          args.end());
      return s;
    }
    if (IsPositionalWord(arg)) {
      s.positional.push_back(arg);
      continue;
    }
    s.flags.push_back(arg);
    const size_t equals = arg.find('=');
    std::string name = arg.substr(0, equals);
    name.erase(0, std::min(name.find_first_not_of('-'), name.size()));
    if (equals == std::string::npos && set.Defines(name) && !set.IsBool(name)) {
      if (i + 1 == args.size()) {
        s.ended_early = true;
        return s;
      }
      s.flags.push_back(args[++i]);
    }
  }
  return s;
}

void CheckArguments(TodoCommand sub, const std::vector<std::string>& args) {
  jot::base::StringOutput out;
  TodoFlags values;
  FlagSet set(std::string("todo ") + kSubNames[static_cast<int>(sub)], &out);
  jot::commands::DefineTodoFlags(sub, set, values);
  const std::vector<std::string> reordered = jot::commands::TodoArgs(set, args);

  const Split want = ReferenceSplit(set, args);
  std::vector<std::string> expected = want.flags;
  if (!want.ended_early) {
    expected.push_back("--");
    expected.insert(expected.end(), want.positional.begin(), want.positional.end());
  }
  FUZZ_CHECK(reordered == expected);
  FUZZ_CHECK(IsSubsequence(want.flags, args) && IsSubsequence(want.positional, args));

  const ParseOutcome outcome = set.Parse(reordered);
  if (outcome == ParseOutcome::kFailed) {
    FUZZ_CHECK(!set.error().empty());
    FUZZ_CHECK(out.str().substr(0, set.error().size() + 1) == set.error() + "\n");
    return;
  }
  if (outcome == ParseOutcome::kHelpRequested) return;
  // The parser stops exactly at the added separator: every positional
  // argument reaches the checks unchanged, and none of them is a flag or a
  // flag's value.
  FUZZ_CHECK(!want.ended_early);
  FUZZ_CHECK(set.positional() == want.positional);
  FUZZ_CHECK(out.str().empty());
  // The flag group parsed alone sets the same values.
  jot::base::StringOutput out2;
  TodoFlags alone;
  FlagSet set2("again", &out2);
  jot::commands::DefineTodoFlags(sub, set2, alone);
  FUZZ_CHECK(set2.Parse(want.flags) == ParseOutcome::kParsed);
  FUZZ_CHECK(set2.positional().empty());
  FUZZ_CHECK(alone == values);
}

void CheckPatch(std::string_view input) {
  jot::base::StringInput in{std::string(input)};
  jot::journal::TodoPatch patch;
  const absl::Status status = jot::commands::DecodeTodo(in, &patch);
  if (!status.ok()) {
    const std::string message(status.message());
    FUZZ_CHECK(!message.empty());
    FUZZ_CHECK(jot::base::IsValidUtf8(message));
    FUZZ_CHECK(!patch.title && !patch.details && !patch.project && !patch.tags);
    return;
  }
  // Accepted: one object, nothing but white space around it, strings valid.
  size_t start = 0;
  while (start < input.size()) {
    const jot::base::DecodedRune rune = jot::base::DecodeRune(input, start);
    if (!rune.valid || !jot::base::IsWhiteSpace(rune.code_point)) break;
    start += rune.length;
  }
  FUZZ_CHECK(start < input.size() && input[start] == '{');
  FUZZ_CHECK(input.size() <= jot::commands::kMaxJsonInput);
  for (const auto* field : {&patch.title, &patch.details, &patch.project}) {
    if (*field) FUZZ_CHECK(jot::base::IsValidUtf8(**field));
  }
  if (patch.tags) {
    for (const std::string& tag : *patch.tags) FUZZ_CHECK(jot::base::IsValidUtf8(tag));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 0x80) {
    CheckPatch(rest);
    return 0;
  }
  const auto sub = static_cast<TodoCommand>(data[0] % kSubCount);
  const std::vector<std::string> args = SplitAtNul(rest);
  CheckArguments(sub, args);
  return 0;
}
