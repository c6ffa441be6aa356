/*
 * Turns the members of a tool call's arguments object into a command's typed arguments, checking
 * each against the tool's row for that name. MapArguments first registers the command's flags,
 * then marks which occurrence of each name is the last, and finally walks the members in order.
 * Values for flags and positionals go through Apply, page values through Apply and then ApplyPage,
 * and add-input members are gathered unchecked for a later decoder. The first failure ends the
 * walk, so on an error `args` and `page` may already hold values from earlier members.
 */
#include "mcp/tool_arguments.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "absl/strings/numbers.h"
#include "base/flags.h"
#include "base/status.h"
#include "base/stream.h"

namespace jot::mcp {
namespace {

using base::JsonValue;

const ToolArg* FindArg(const ToolRow& tool, std::string_view name) {
  for (const ToolArg& arg : tool.args) {
    if (arg.name == name) return &arg;
  }
  return nullptr;
}

absl::Status Want(const ToolArg& arg, const JsonValue& value, JsonValue::Type type,
                  std::string_view what) {
  if (value.type == type) return absl::OkStatus();
  return base::Error("argument " + std::string(arg.name) + " must be " + std::string(what));
}

// The integer a JSON number's text stands for, when its value is integral
// and fits: exact for plain integers, through a double for the rest.
std::optional<int64_t> IntegralValue(const std::string& raw) {
  // Text without a point or exponent skips the double, which would round 9007199254740993 to
  // 9007199254740992.
  int64_t number = 0;
  if (raw.find_first_of(".eE") == std::string::npos) {
    if (absl::SimpleAtoi(raw, &number)) return number;
    return std::nullopt;
  }
  double value = 0;
  // 2^63 is the first double past the range.
  constexpr double kLimit = 9223372036854775808.0;
  // The range test must precede the cast, since converting an out-of-range double to int64_t is
  // undefined. The lower bound is inclusive because -2^63 itself fits. So 1e1 gives 10, while 1.5
  // and 1e19 give nothing.
  if (!absl::SimpleAtod(raw, &value) || !std::isfinite(value) || std::trunc(value) != value ||
      value >= kLimit || value < -kLimit) {
    return std::nullopt;
  }
  return static_cast<int64_t>(value);
}

// Reads one value of the tool set's own arguments into `page`.
absl::Status ApplyPage(const ToolArg& arg, const JsonValue& value, PageArguments& page) {
  if (arg.name == "details") {
    using commands::DetailsShown;
    static constexpr std::pair<std::string_view, DetailsShown> kShown[] = {
        {"full", DetailsShown::kFull},
        {"first_line", DetailsShown::kFirstLine},
        {"none", DetailsShown::kNone}};
    for (const auto& [text, shown] : kShown) {
      if (value.text == text) {
        page.details = shown;
        return absl::OkStatus();
      }
    }
    return base::Error("argument details must be full, first_line or none");
  }
  if (arg.name == "cursor") {
    page.cursor = value.text;
  } else if (arg.name == "all_projects") {
    page.all_projects = value.boolean;
  }
  return absl::OkStatus();
}

// Checks one value against its row and, when `set` is given, hands it on.
absl::Status Apply(const ToolArg& arg, const JsonValue& value, std::string_view text,
                   base::FlagSet* set, commands::CommandArgs& args) {
  switch (arg.kind) {
    case JsonKind::kString:
      JOT_RETURN_IF_ERROR(Want(arg, value, JsonValue::Type::kString, "a string"));
      // A null `set` means check only: the type has been verified, and nothing is stored.
      if (set == nullptr) return absl::OkStatus();
      if (arg.target == ArgTarget::kPositional) {
        args.positional = {value.text};
        return absl::OkStatus();
      }
      return set->SetString(arg.flag, value.text);
    case JsonKind::kBool:
      JOT_RETURN_IF_ERROR(Want(arg, value, JsonValue::Type::kBool, "true or false"));
      if (set == nullptr) return absl::OkStatus();
      return set->SetBool(arg.flag, value.RawText(text) == "true");
    case JsonKind::kInteger: {
      JOT_RETURN_IF_ERROR(Want(arg, value, JsonValue::Type::kNumber, "an integer"));
      const std::optional<int64_t> number = IntegralValue(std::string(value.RawText(text)));
      if (!number) return base::Error("argument " + std::string(arg.name) + " must be an integer");
      if (set == nullptr) return absl::OkStatus();
      return set->SetInt(arg.flag, *number);
    }
    case JsonKind::kStringArray: {
      JOT_RETURN_IF_ERROR(Want(arg, value, JsonValue::Type::kArray, "an array of strings"));
      std::vector<std::string> items;
      for (const JsonValue& item : value.items) {
        // Each element is checked too, so ["a", null] fails with the same message as a value that
        // is no array.
        JOT_RETURN_IF_ERROR(Want(arg, item, JsonValue::Type::kString, "an array of strings"));
        items.push_back(item.text);
      }
      if (set == nullptr) return absl::OkStatus();
      return set->SetList(arg.flag, std::move(items));
    }
    case JsonKind::kAsWritten:
      break;
  }
  return absl::OkStatus();
}

}  // namespace

absl::Status MapArguments(const ToolRow& tool, const commands::CommandRow& command,
                          const JsonValue& arguments, std::string_view text,
                          commands::CommandArgs& args, JsonValue& add_input, PageArguments& page) {
  // The flags, and their defaults, exactly as the command line has them.
  base::StringOutput ignored;
  base::FlagSet set(std::string(command.name), &ignored);
  command.define_flags(command, set, args);

  // Walking backwards, the first insertion of a name succeeds at its last occurrence: for a, b, a
  // the result is false, true, true.
  std::vector<bool> last(arguments.members.size());
  {
    std::unordered_set<std::string_view> later;
    for (size_t i = arguments.members.size(); i-- > 0;) {
      last[i] = later.insert(arguments.members[i].name).second;
    }
  }
  add_input = JsonValue();
  add_input.type = JsonValue::Type::kObject;
  add_input.begin = arguments.begin;
  add_input.end = arguments.end;
  for (size_t i = 0; i < arguments.members.size(); ++i) {
    const base::JsonMember& member = arguments.members[i];
    const ToolArg* arg = FindArg(tool, member.name);
    if (arg == nullptr) return base::Error("unknown argument " + member.name);
    // Comes before the null test, so that an explicit null still reaches the add's decoder.
    if (arg->target == ArgTarget::kAddInput) {
      add_input.members.push_back(member);
      continue;
    }
    // For {"x": 1, "x": null} the 1 is checked but not stored, because it isn't the last x, and
    // the null is skipped, so x keeps its default.
    if (member.value.type == JsonValue::Type::kNull) continue;  // as if absent
    // Page arguments are never handed to the flag set; Apply only checks their type.
    const bool handed_on = last[i] && arg->target != ArgTarget::kPage;
    JOT_RETURN_IF_ERROR(Apply(*arg, member.value, text, handed_on ? &set : nullptr, args));
    if (arg->target == ArgTarget::kPage) {
      PageArguments checked;
      // An overridden value is read into a throwaway, so a bad earlier `details` still fails
      // without touching `page`.
      JOT_RETURN_IF_ERROR(ApplyPage(*arg, member.value, last[i] ? page : checked));
    }
  }
  // Taken after the loop, once every flag has been set.
  args.given = set.given();
  bool takes_input = false;
  for (const ToolArg& arg : tool.args) takes_input |= arg.target == ArgTarget::kAddInput;
  // Decided by the tool's rows, not by the members received, so an add called with no input still
  // gets an empty object to decode.
  if (takes_input) {
    args.decoded_input = &add_input;
    args.decoded_input_text = text;
  }
  return absl::OkStatus();
}

}  // namespace jot::mcp
