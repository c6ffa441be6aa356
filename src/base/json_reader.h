// The strict JSON reader: decodes one value at a time into a small tree
// (JsonValue), so that a caller can tell a clean end of input from further
// content, and fills records from an object by a list of field bindings.
//
// Strictness: only space, tab, line feed and carriage return are white space;
// raw control characters inside strings, a NUL byte or a byte-order mark
// anywhere outside a string are syntax errors. Inside strings, bytes that are
// not valid UTF-8 are accepted and each becomes U+FFFD, and a \u escape of a
// lone surrogate becomes U+FFFD. Numbers are checked against the JSON grammar
// and kept as their text, so no number is too large. Nesting deeper than
// kMaxJsonDepth arrays and objects fails with "exceeded max depth". The
// parser itself never recurses, but copying and destroying a JsonValue do,
// so the limit is kept well within a small thread stack (also under ASan).
//
// Messages are the user-facing text: "EOF" when nothing but white space is
// left, "unexpected EOF" when the input ends inside a value, and otherwise
// e.g. "invalid character 'x' looking for beginning of value", with the
// offending character in single quotes (escaped when it is not printable).
#ifndef JOTLINE_BASE_JSON_READER_H_
#define JOTLINE_BASE_JSON_READER_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

namespace jot::base {

inline constexpr int kMaxJsonDepth = 1000;

struct JsonMember;

// One decoded JSON value. Only the fields of its type are meaningful.
struct JsonValue {
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };

  Type type = Type::kNull;
  bool boolean = false;
  // kNumber: the literal exactly as written (e.g. "-1.5e300").
  // kString: the decoded text, always valid UTF-8.
  std::string text;
  std::vector<JsonValue> items;     // kArray, in order
  std::vector<JsonMember> members;  // kObject, in document order, duplicates kept
  // The value's raw text is input.substr(begin, end - begin): from its first
  // byte (a quote, bracket, brace, digit, sign or letter) to just past its
  // last, without surrounding white space.
  size_t begin = 0;
  size_t end = 0;

  std::string_view RawText(std::string_view input) const {
    return input.substr(begin, end - begin);
  }
  // The last member with exactly this (decoded) name, or nullptr when there
  // is none or this is not an object.
  const JsonValue* LastMember(std::string_view name) const;
};

struct JsonMember {
  std::string name;  // decoded, always valid UTF-8
  JsonValue value;
};

// "null", "bool", "number", "string", "array" or "object".
const char* JsonTypeName(JsonValue::Type type);

// Reads consecutive JSON values from one input. The input must outlive the
// reader.
class JsonReader {
 public:
  explicit JsonReader(std::string_view input);

  // Decodes the next value. Fails with "EOF" when only white space remains,
  // "unexpected EOF" when the input ends inside the value, and a syntax
  // message otherwise. After a failure every later call fails the same way.
  absl::StatusOr<JsonValue> Next();

  // True when only JSON white space (space, tab, LF, CR) remains.
  bool AtEnd() const;

  // The byte offset just past the last value read.
  size_t offset() const { return pos_; }

 private:
  std::string_view input_;
  size_t pos_ = 0;
  absl::Status error_;
};

// A binding of one record field to the JSON member that fills it.
struct JsonField {
  std::string_view name;
  std::variant<std::string*, std::vector<std::string>*, std::optional<std::string>*,
               std::optional<std::vector<std::string>>*>
      target;
};

// Fills the bound fields from an object's members, in document order:
//  - a member matches the field of exactly its name, else the first field
//    whose name is equal under Unicode simple case folding ("SOURCE_REF"
//    fills source_ref, "sourceRef" fills nothing);
//  - a repeated member overwrites: the last one wins;
//  - null empties a string or list field and makes an optional field
//    absent (also after earlier members of the same name); a null element
//    of a string array becomes "";
//  - a member that matches no field fails with "json: unknown field %q";
//  - a value of the wrong type fails with e.g.
//    `json: cannot decode number into field "kind" of type string`.
// The first failing member is reported; fields may then be partly filled.
// Decoding null is a no-op success (the caller checks for null itself); any
// other non-object fails with e.g. "json: cannot decode array into object".
absl::Status DecodeJsonObject(const JsonValue& value, const std::vector<JsonField>& fields);

// Reads tag-list text back: exactly one JSON array of strings (a null
// element becomes ""). "[]" gives the empty list. Fails with the reader's
// syntax message, "json: cannot decode <type> into array of strings", or
// "invalid character 'x' after top-level value" for trailing content.
absl::StatusOr<std::vector<std::string>> ParseStringArray(std::string_view text);

// ParseStringArray into `items`, reusing the strings it already holds: a
// caller reading many lists allocates little. On failure `items` holds
// something unspecified.
absl::Status ParseStringArrayInto(std::string_view text, std::vector<std::string>* items);

}  // namespace jot::base

#endif  // JOTLINE_BASE_JSON_READER_H_
