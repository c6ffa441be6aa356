// Fuzzes the JSON reader, the record decoder and their agreement with the
// writer. Any broken invariant aborts with a short description.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_reader.h"
#include "base/json_writer.h"
#include "base/status.h"
#include "base/text.h"
#include "base/utf8.h"
#include "fuzz_check.h"

namespace {

using jot::base::JsonField;
using jot::base::JsonReader;
using jot::base::JsonValue;
using Type = JsonValue::Type;

// The canonical compact text of a tree: no white space, strings through the
// writer, numbers as written. Equal trees give equal text. Iterative, like
// the reader, so that deep input cannot exhaust the stack here either.
std::string Serialize(const JsonValue& root) {
  struct Open {
    const JsonValue* value;
    size_t next;
  };
  std::string out;
  std::vector<Open> stack;
  const auto write = [&](const JsonValue& v) {
    switch (v.type) {
      case Type::kNull:
        out += "null";
        break;
      case Type::kBool:
        out += v.boolean ? "true" : "false";
        break;
      case Type::kNumber:
        out += v.text;
        break;
      case Type::kString:
        jot::base::AppendJsonString(&out, v.text);
        break;
      case Type::kArray:
        out += '[';
        stack.push_back({&v, 0});
        break;
      case Type::kObject:
        out += '{';
        stack.push_back({&v, 0});
        break;
    }
  };
  write(root);
  while (!stack.empty()) {
    const JsonValue& v = *stack.back().value;
    const bool is_array = v.type == Type::kArray;
    const size_t count = is_array ? v.items.size() : v.members.size();
    const size_t i = stack.back().next++;
    if (i == count) {
      out += is_array ? ']' : '}';
      stack.pop_back();
      continue;
    }
    if (i > 0) out += ',';
    if (is_array) {
      write(v.items[i]);
    } else {
      jot::base::AppendJsonString(&out, v.members[i].name);
      out += ':';
      write(v.members[i].value);
    }
  }
  return out;
}

// Every string is valid UTF-8, and every child's span lies inside its
// parent's, after its elder sibling's.
void CheckTree(const JsonValue& root, size_t input_size) {
  FUZZ_CHECK(root.begin < root.end && root.end <= input_size);
  std::vector<const JsonValue*> pending = {&root};
  while (!pending.empty()) {
    const JsonValue* v = pending.back();
    pending.pop_back();
    FUZZ_CHECK(v->type == Type::kString || v->type == Type::kNumber || v->text.empty());
    FUZZ_CHECK(jot::base::IsValidUtf8(v->text));
    size_t last_end = v->begin;
    const auto child = [&](const JsonValue& c) {
      FUZZ_CHECK(c.begin > last_end && c.begin < c.end && c.end < v->end);
      last_end = c.end;
      pending.push_back(&c);
    };
    for (const JsonValue& item : v->items) child(item);
    for (const auto& member : v->members) {
      FUZZ_CHECK(jot::base::IsValidUtf8(member.name));
      child(member.value);
    }
  }
}

JsonValue MustParseOne(std::string_view text) {
  JsonReader reader(text);
  absl::StatusOr<JsonValue> value = reader.Next();
  if (!value.ok()) {
    std::fprintf(stderr, "re-read failed: %s\n", std::string(value.status().message()).c_str());
  }
  FUZZ_CHECK(value.ok());
  FUZZ_CHECK(reader.AtEnd());
  return *std::move(value);
}

void CheckMessage(const absl::Status& status) {
  const std::string_view message = jot::base::Message(status);
  FUZZ_CHECK(!message.empty());
  FUZZ_CHECK(message.find('\n') == std::string_view::npos);
  FUZZ_CHECK(jot::base::IsValidUtf8(message));
}

// The field a member name fills: the exact name first, else the first that
// folds equal; -1 for none.
int FieldFor(const std::vector<JsonField>& fields, std::string_view name) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].name == name) return static_cast<int>(i);
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    if (jot::base::EqualFold(fields[i].name, name)) return static_cast<int>(i);
  }
  return -1;
}

void CheckDecode(const JsonValue& value) {
  std::string kind;
  std::vector<std::string> tags;
  std::optional<std::string> title;
  std::optional<std::vector<std::string>> labels;
  const std::vector<JsonField> fields = {
      {"kind", &kind}, {"tags", &tags}, {"title", &title}, {"labels", &labels}};
  const absl::Status status = jot::base::DecodeJsonObject(value, fields);
  if (!status.ok()) {
    CheckMessage(status);
    FUZZ_CHECK(value.type != Type::kNull);
    return;
  }
  FUZZ_CHECK(value.type == Type::kObject || value.type == Type::kNull);
  // On success every member found its field, and each field holds the last
  // non-null value given to it (optional fields: the last value, null or not).
  std::string want_kind;
  std::optional<std::string> want_title;
  bool labels_given = false, labels_null = false;
  for (const auto& member : value.members) {
    const int field = FieldFor(fields, member.name);
    FUZZ_CHECK(field >= 0);
    const JsonValue& v = member.value;
    if (field == 0 && v.type == Type::kString) want_kind = v.text;
    if (field == 0) FUZZ_CHECK(v.type == Type::kString || v.type == Type::kNull);
    if (field == 2) want_title = v.type == Type::kString ? std::optional(v.text) : std::nullopt;
    if (field == 3) {
      labels_given = true;
      labels_null = v.type == Type::kNull;
    }
  }
  FUZZ_CHECK(kind == want_kind);
  FUZZ_CHECK(title == want_title);
  FUZZ_CHECK(labels.has_value() == (labels_given && !labels_null));
}

// The list the general reader makes of the input: one array of strings and
// nulls, nothing after it but white space; nullopt for anything else.
std::optional<std::vector<std::string>> StringArrayFromTree(std::string_view input) {
  JsonReader reader(input);
  absl::StatusOr<JsonValue> value = reader.Next();
  if (!value.ok() || !reader.AtEnd() || value->type != Type::kArray) return std::nullopt;
  std::vector<std::string> items;
  for (const JsonValue& item : value->items) {
    if (item.type == Type::kString) {
      items.push_back(item.text);
    } else if (item.type == Type::kNull) {
      items.emplace_back();
    } else {
      return std::nullopt;
    }
  }
  return items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  JsonReader reader(input);
  size_t previous_end = 0;
  while (true) {
    const bool at_end = reader.AtEnd();
    absl::StatusOr<JsonValue> value = reader.Next();
    if (!value.ok()) {
      CheckMessage(value.status());
      FUZZ_CHECK(at_end == (jot::base::Message(value.status()) == "EOF"));
      FUZZ_CHECK(reader.Next().status() == value.status());
      break;
    }
    FUZZ_CHECK(!at_end);
    FUZZ_CHECK(value->begin >= previous_end && reader.offset() == value->end);
    previous_end = value->end;
    CheckTree(*value, input.size());

    // The value's own text and its canonical rewrite both read back as the
    // same tree.
    const std::string canonical = Serialize(*value);
    FUZZ_CHECK(Serialize(MustParseOne(value->RawText(input))) == canonical);
    FUZZ_CHECK(Serialize(MustParseOne(canonical)) == canonical);

    CheckDecode(*value);
  }

  // Any bytes written as a string read back with bad bytes replaced.
  std::string written;
  jot::base::AppendJsonString(&written, input);
  FUZZ_CHECK(jot::base::IsValidUtf8(written));
  FUZZ_CHECK(MustParseOne(written).text == jot::base::ToValidUtf8(input));

  // Tag-list text survives a write and a read.
  // The shortcut for plain stored lists must agree with the general reader.
  absl::StatusOr<std::vector<std::string>> list = jot::base::ParseStringArray(input);
  const std::optional<std::vector<std::string>> from_tree = StringArrayFromTree(input);
  FUZZ_CHECK(list.ok() == from_tree.has_value());
  if (list.ok()) FUZZ_CHECK(*list == *from_tree);
  std::vector<std::string> reused = {"left", "from", "before"};
  const absl::Status into = jot::base::ParseStringArrayInto(input, &reused);
  FUZZ_CHECK(into.ok() == list.ok());
  if (list.ok()) FUZZ_CHECK(reused == *list);
  if (list.ok()) {
    absl::StatusOr<std::vector<std::string>> again =
        jot::base::ParseStringArray(jot::base::JsonStringArray(*list));
    FUZZ_CHECK(again.ok() && *again == *list);
  } else {
    CheckMessage(list.status());
  }
  return 0;
}
