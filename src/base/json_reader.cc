/*
 * Turns JSON text into a tree of JsonValue and copies such trees into a caller's strings and
 * string lists. JsonReader takes one value at a time from its input: each Next runs a fresh Parser
 * from the saved offset, and the offset moves on only when a value was read whole.
 * DecodeJsonObject then matches an object's members to a table of fields and writes through the
 * pointers the table holds. Arrays of strings have their own entry point, which tries a strict
 * scan of the compact form first and falls back to the reader for the rest.
 */
#include "base/json_reader.h"

#include <utility>

#include "absl/strings/str_format.h"
#include "base/quote.h"
#include "base/status.h"
#include "base/text.h"
#include "base/utf8.h"

namespace jot::base {
namespace {

// Just the four bytes JSON allows between tokens; isspace() would also let vertical tab and form
// feed through.
bool IsJsonSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// The value 0 to 15 of a hex digit in either case, or -1 for any other byte, which callers test
// for with `< 0`.
int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The character at input[pos] in single quotes for a message. Controls, bad
// bytes and other unprintable characters are escaped as %q would, so the
// message stays one readable line.
std::string CharText(std::string_view input, size_t pos) {
  // `pos` must be inside the input, so callers rule out the end of input first. The two quote
  // characters are answered here because Quote works for double quotes: it would escape `"`, which
  // needs no escape between single quotes.
  const char c = input[pos];
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  const DecodedRune rune = DecodeRune(input, pos);
  // A valid multi-byte character is quoted whole, a bad byte by itself. The substr below then
  // strips the double quotes Quote puts around its result.
  const std::string quoted = Quote(input.substr(pos, rune.valid ? rune.length : 1));
  return "'" + quoted.substr(1, quoted.size() - 2) + "'";
}

// One open array or object while its contents are read. The tree is built
// bottom-up: a container is attached to its parent only when it is closed,
// so the parser keeps its own stack and never recurses.
struct Frame {
  // Type and begin are set when the container opens, end only when its closing bracket is read.
  JsonValue value;
  std::string key;  // objects: the name of the member being read
};

// A single pass over the text with one cursor, pos_. Methods that read a token start with pos_ on
// its first byte and leave it just past the last one; on failure pos_ stays at the offending byte,
// which is where Invalid takes the character for its message from. Peek does no bounds check, so
// each use needs an earlier test against the end of input.
class Parser {
 public:
  Parser(std::string_view input, size_t pos) : in_(input), pos_(pos) {}

  // After a successful Value this is the offset just past the value; white space behind it is not
  // consumed.
  size_t pos() const { return pos_; }

  // Alternates between two states: the outer loop expects the start of a value, the inner one has
  // a finished value in `done` and hangs it on the innermost open container. For `[1,[2]]` the 1
  // is attached to the outer frame, the comma leads back to the outer loop, 2 is attached to a
  // second frame, and the two brackets then close both frames within the inner loop.
  absl::StatusOr<JsonValue> Value() {
    SkipSpace();
    // Only blank input gives "EOF"; running out later, inside a value, gives "unexpected EOF", so
    // a caller can tell a finished stream from a truncated one.
    if (pos_ == in_.size()) return Error("EOF");
    std::vector<Frame> stack;
    JsonValue done;
    while (true) {
      // Expecting the start of a value.
      SkipSpace();
      if (pos_ == in_.size()) return UnexpectedEof();
      const unsigned char c = Peek();
      if (c == '{' || c == '[') {
        // Tested before the push, so kMaxJsonDepth containers may be open at once and the next
        // opening bracket fails, even for an empty container.
        if (stack.size() >= static_cast<size_t>(kMaxJsonDepth)) {
          return Error("exceeded max depth");
        }
        Frame frame;
        frame.value.type = c == '{' ? JsonValue::Type::kObject : JsonValue::Type::kArray;
        // Offsets form a half-open range from the opening bracket to just past the closing one:
        // `[1, 2]` at the start of the input gets begin 0 and end 6, its element 2 gets 4 and 5.
        frame.value.begin = pos_++;
        SkipSpace();
        if (pos_ == in_.size()) return UnexpectedEof();
        const unsigned char close = c == '{' ? '}' : ']';
        // An empty container is complete at once and never reaches the stack. Testing for the
        // close only here, right after the opening bracket, is what makes a trailing comma an
        // error: `[1,]` comes back to the outer loop, where `]` starts no value.
        if (Peek() == close) {
          ++pos_;
          frame.value.end = pos_;
          done = std::move(frame.value);
        } else if (c == '{') {
          JOT_RETURN_IF_ERROR(MemberName(&frame.key));
          stack.push_back(std::move(frame));
          continue;
        } else {
          stack.push_back(std::move(frame));
          continue;
        }
      } else {
        JOT_RETURN_IF_ERROR(Scalar(&done));
      }

      // `done` holds a complete value: attach it to the open containers,
      // closing each one whose end follows.
      while (true) {
        // No container is open, so `done` is the top-level value itself.
        if (stack.empty()) return done;
        Frame& top = stack.back();
        const bool is_object = top.value.type == JsonValue::Type::kObject;
        if (is_object) {
          // Repeated names are all kept, in text order. The key is moved out here and filled again
          // by MemberName after a comma.
          top.value.members.push_back({std::move(top.key), std::move(done)});
        } else {
          top.value.items.push_back(std::move(done));
        }
        SkipSpace();
        if (pos_ == in_.size()) return UnexpectedEof();
        const unsigned char next = Peek();
        if (next == ',') {
          ++pos_;
          if (is_object) {
            SkipSpace();
            JOT_RETURN_IF_ERROR(MemberName(&top.key));
          }
          break;  // read the next element or member value
        }
        if (next == static_cast<unsigned char>(is_object ? '}' : ']')) {
          ++pos_;
          top.value.end = pos_;
          // The value has to leave the frame before pop_back, which destroys the frame `top`
          // refers to. The next round attaches it to the parent.
          done = std::move(top.value);
          stack.pop_back();
          continue;
        }
        return Invalid(is_object ? "after object key:value pair" : "after array element");
      }
    }
  }

 private:
  unsigned char Peek() const { return static_cast<unsigned char>(in_[pos_]); }

  void SkipSpace() {
    while (pos_ < in_.size() && IsJsonSpace(Peek())) ++pos_;
  }

  static absl::Status UnexpectedEof() { return Error("unexpected EOF"); }

  absl::Status Invalid(std::string_view context) const {
    return Error(absl::StrFormat("invalid character %s %s", CharText(in_, pos_), context));
  }

  // Reads `"name"` and the colon after it; leaves pos_ at the member value.
  absl::Status MemberName(std::string* name) {
    // Callers have skipped white space already. After a comma a name is required, so `{"a":1,}`
    // fails here on the `}`.
    if (pos_ == in_.size()) return UnexpectedEof();
    if (Peek() != '"') return Invalid("looking for beginning of object key string");
    // String appends, so anything left in the buffer would end up in front of the new name.
    name->clear();
    JOT_RETURN_IF_ERROR(String(name));
    SkipSpace();
    if (pos_ == in_.size()) return UnexpectedEof();
    if (Peek() != ':') return Invalid("after object key");
    ++pos_;
    return absl::OkStatus();
  }

  // Reads a string, number or literal starting at pos_.
  absl::Status Scalar(JsonValue* value) {
    *value = JsonValue();
    // The value was reset just above because `done` is reused and may hold remains of an earlier
    // value.
    value->begin = pos_;
    const unsigned char c = Peek();
    if (c == '"') {
      value->type = JsonValue::Type::kString;
      JOT_RETURN_IF_ERROR(String(&value->text));
    } else if (c == '-' || IsDigit(c)) {
      value->type = JsonValue::Type::kNumber;
      JOT_RETURN_IF_ERROR(Number());
      // The number is kept as written, so `1.50` stays "1.50" and no size or precision is lost;
      // converting it is up to the user of the value.
      value->text.assign(in_.substr(value->begin, pos_ - value->begin));
    } else if (c == 't') {
      value->type = JsonValue::Type::kBool;
      value->boolean = true;
      JOT_RETURN_IF_ERROR(Literal("true"));
    } else if (c == 'f') {
      value->type = JsonValue::Type::kBool;
      JOT_RETURN_IF_ERROR(Literal("false"));
    } else if (c == 'n') {
      // No type is assigned for null: it rests on the type a fresh JsonValue starts with, as
      // `false` rests on its initial boolean.
      JOT_RETURN_IF_ERROR(Literal("null"));
    } else {
      return Invalid("looking for beginning of value");
    }
    value->end = pos_;
    return absl::OkStatus();
  }

  // pos_ advances together with `i`, so a mismatch reports the exact byte: `nul]` complains about
  // `]` where 'l' was expected. What follows the word is not looked at; in `truex` the x is left
  // to the caller.
  absl::Status Literal(std::string_view word) {
    for (size_t i = 0; i < word.size(); ++i, ++pos_) {
      if (pos_ == in_.size()) return UnexpectedEof();
      if (in_[pos_] != word[i]) {
        return Invalid(absl::StrFormat("in literal %s (expecting '%c')", word, word[i]));
      }
    }
    return absl::OkStatus();
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)? ; the number ends at the
  // first byte that cannot continue it.
  absl::Status Number() {
    if (Peek() == '-') {
      ++pos_;
      if (pos_ == in_.size()) return UnexpectedEof();
      if (!IsDigit(Peek())) return Invalid("in numeric literal");
    }
    // A leading zero ends the integer part. In `[01]` the number is 0, and the 1 is then refused
    // as a character after an array element.
    if (Peek() == '0') {
      ++pos_;
    } else {
      while (pos_ < in_.size() && IsDigit(Peek())) ++pos_;
    }
    if (pos_ < in_.size() && Peek() == '.') {
      ++pos_;
      if (pos_ == in_.size()) return UnexpectedEof();
      if (!IsDigit(Peek())) return Invalid("after decimal point in numeric literal");
      while (pos_ < in_.size() && IsDigit(Peek())) ++pos_;
    }
    if (pos_ < in_.size() && (Peek() == 'e' || Peek() == 'E')) {
      ++pos_;
      if (pos_ < in_.size() && (Peek() == '+' || Peek() == '-')) ++pos_;
      if (pos_ == in_.size()) return UnexpectedEof();
      if (!IsDigit(Peek())) return Invalid("in exponent of numeric literal");
      while (pos_ < in_.size() && IsDigit(Peek())) ++pos_;
    }
    return absl::OkStatus();
  }

  // Four hex digits at pos_, or -1 with `status` set.
  int Hex4(absl::Status* status) {
    int code = 0;
    for (int i = 0; i < 4; ++i, ++pos_) {
      if (pos_ == in_.size()) {
        *status = UnexpectedEof();
        return -1;
      }
      const int digit = HexValue(Peek());
      if (digit < 0) {
        *status = Invalid("in \\u hexadecimal character escape");
        return -1;
      }
      // Four digits give at most 0xFFFF, so the sum cannot overflow; `00e9` runs 0, 0, 14, 14 * 16
      // + 9 = 233.
      code = code * 16 + digit;
    }
    return code;
  }

  // True when a \u escape of a low surrogate starts at pos_.
  bool LowSurrogateEscapeAhead() const {
    // Six bytes are needed: the backslash, the `u` and four digits. The subtraction cannot wrap
    // because pos_ never passes the end. This only looks ahead and leaves pos_ alone, so an escape
    // that does not fit is read afresh by String.
    if (in_.size() - pos_ < 6 || in_[pos_] != '\\' || in_[pos_ + 1] != 'u') return false;
    int code = 0;
    for (size_t i = pos_ + 2; i < pos_ + 6; ++i) {
      const int digit = HexValue(static_cast<unsigned char>(in_[i]));
      if (digit < 0) return false;
      code = code * 16 + digit;
    }
    return code >= 0xDC00 && code <= 0xDFFF;
  }

  // Reads a string starting at its opening quote and appends its decoded
  // text to `out`.
  absl::Status String(std::string* out) {
    ++pos_;  // the opening quote
    while (true) {
      // Copy the plain ASCII run in one go.
      const size_t run = pos_;
      while (pos_ < in_.size()) {
        const unsigned char c = Peek();
        // Bytes from 0x80 up stop the run because they must be checked as UTF-8 before they are
        // copied.
        if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
        ++pos_;
      }
      out->append(in_.data() + run, pos_ - run);
      if (pos_ == in_.size()) return UnexpectedEof();
      const unsigned char c = Peek();
      if (c == '"') {
        ++pos_;
        return absl::OkStatus();
      }
      // Raw control characters, a line break included, are refused inside a string; they have to
      // be written as escapes.
      if (c < 0x20) return Invalid("in string literal");
      if (c >= 0x80) {
        const DecodedRune rune = DecodeRune(in_, pos_);
        if (rune.valid) {
          out->append(in_.data() + pos_, rune.length);
        } else {
          AppendRune(out, kReplacementChar);
        }
        // Moves on for bad input too, so each undecodable sequence yields one replacement
        // character and reading continues.
        pos_ += rune.length;
        continue;
      }
      // A backslash escape.
      ++pos_;
      if (pos_ == in_.size()) return UnexpectedEof();
      const unsigned char e = Peek();
      char plain = 0;
      switch (e) {
        case '"':
        case '\\':
        case '/':
          plain = static_cast<char>(e);
          break;
        case 'b':
          plain = '\b';
          break;
        case 'f':
          plain = '\f';
          break;
        case 'n':
          plain = '\n';
          break;
        case 'r':
          plain = '\r';
          break;
        case 't':
          plain = '\t';
          break;
        case 'u':
          break;
        default:
          // pos_ is already past the backslash, so the message shows the character after it.
          return Invalid("in string escape code");
      }
      ++pos_;
      if (e != 'u') {
        out->push_back(plain);
        continue;
      }
      absl::Status status;
      const int code = Hex4(&status);
      if (code < 0) return status;
      if (code >= 0xD800 && code <= 0xDBFF && LowSurrogateEscapeAhead()) {
        pos_ += 2;
        // Cannot fail, since the lookahead has just verified these four digits.
        const int low = Hex4(&status);
        AppendRune(out, 0x10000 + ((static_cast<char32_t>(code) - 0xD800) << 10) +
                            (static_cast<char32_t>(low) - 0xDC00));
      } else {
        // A lone surrogate comes out as U+FFFD (AppendRune's rule).
        AppendRune(out, static_cast<char32_t>(code));
      }
    }
  }

  std::string_view in_;
  size_t pos_;
};

// The decode helpers below name the field through %q, like the unknown-field
// message does.
absl::Status TypeError(const JsonValue& value, std::string_view field, std::string_view type) {
  return Error(absl::StrFormat("json: cannot decode %s into field %s of type %s",
                               JsonTypeName(value.type), Quote(field), type));
}

// Expects an array; callers check the type first. Null elements become empty strings, and `out` is
// assigned only after every element has passed, so a failure leaves it as it was.
absl::Status DecodeStringList(const JsonValue& value, std::string_view field,
                              std::vector<std::string>* out) {
  std::vector<std::string> items;
  items.reserve(value.items.size());
  for (const JsonValue& item : value.items) {
    if (item.type == JsonValue::Type::kString) {
      items.push_back(item.text);
    } else if (item.type == JsonValue::Type::kNull) {
      items.emplace_back();
    } else {
      return TypeError(item, field, "string");
    }
  }
  *out = std::move(items);
  return absl::OkStatus();
}

// An exact match anywhere in the table beats one that differs only in case, hence two passes. The
// pointer refers into `fields` and is valid only as long as that vector is unchanged.
const JsonField* FindField(const std::vector<JsonField>& fields, std::string_view name) {
  for (const JsonField& field : fields) {
    if (field.name == name) return &field;
  }
  for (const JsonField& field : fields) {
    if (EqualFold(field.name, name)) return &field;
  }
  return nullptr;
}

constexpr std::string_view kListType = "array of strings";

absl::Status DecodeMember(const JsonValue& value, const JsonField& field) {
  using Type = JsonValue::Type;
  const bool is_null = value.type == Type::kNull;
  // The variant holds pointers, so get_if gives a pointer to a pointer: `*s` is the caller's
  // string pointer and `**s` the string.
  if (auto* const* s = std::get_if<std::string*>(&field.target)) {
    // Null empties the field, so that a repeated member ending in null
    // leaves nothing of the earlier values.
    if (is_null) {
      (*s)->clear();
      return absl::OkStatus();
    }
    if (value.type != Type::kString) return TypeError(value, field.name, "string");
    **s = value.text;
  } else if (auto* const* list = std::get_if<std::vector<std::string>*>(&field.target)) {
    if (is_null) {
      (*list)->clear();
      return absl::OkStatus();
    }
    if (value.type != Type::kArray) return TypeError(value, field.name, kListType);
    return DecodeStringList(value, field.name, *list);
  } else if (auto* const* opt = std::get_if<std::optional<std::string>*>(&field.target)) {
    // For optional targets null means no value, while an empty string or `[]` leaves the optional
    // set to something empty.
    if (is_null) {
      (*opt)->reset();
    } else if (value.type != Type::kString) {
      return TypeError(value, field.name, "string");
    } else {
      **opt = value.text;
    }
  } else {
    // std::get throws when the target holds another alternative, so a new kind of target needs its
    // own branch above this one.
    auto* opt_list = std::get<std::optional<std::vector<std::string>>*>(field.target);
    if (is_null) {
      opt_list->reset();
      return absl::OkStatus();
    }
    if (value.type != Type::kArray) return TypeError(value, field.name, kListType);
    // Decoded into a local list first, so a bad element leaves the optional untouched.
    std::vector<std::string> items;
    JOT_RETURN_IF_ERROR(DecodeStringList(value, field.name, &items));
    *opt_list = std::move(items);
  }
  return absl::OkStatus();
}

}  // namespace

// Searches from the back, so the last of several members with the same name wins. The result
// points into `members` and must not outlive it.
const JsonValue* JsonValue::LastMember(std::string_view name) const {
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->name == name) return &it->value;
  }
  return nullptr;
}

const char* JsonTypeName(JsonValue::Type type) {
  switch (type) {
    case JsonValue::Type::kNull:
      return "null";
    case JsonValue::Type::kBool:
      return "bool";
    case JsonValue::Type::kNumber:
      return "number";
    case JsonValue::Type::kString:
      return "string";
    case JsonValue::Type::kArray:
      return "array";
    case JsonValue::Type::kObject:
      return "object";
  }
  return "value";
}

JsonReader::JsonReader(std::string_view input) : input_(input) {}

absl::StatusOr<JsonValue> JsonReader::Next() {
  // Errors stick, "EOF" included: after the first failure every call returns the same status and
  // nothing more is read.
  if (!error_.ok()) return error_;
  Parser parser(input_, pos_);
  absl::StatusOr<JsonValue> value = parser.Value();
  if (!value.ok()) {
    error_ = value.status();
    return error_;
  }
  pos_ = parser.pos();
  return value;
}

// A failed Next does not move pos_, so after a syntax error this stays false; a loop that runs
// until AtEnd must also stop on an error.
bool JsonReader::AtEnd() const {
  for (size_t i = pos_; i < input_.size(); ++i) {
    if (!IsJsonSpace(static_cast<unsigned char>(input_[i]))) return false;
  }
  return true;
}

// Null counts as an object without members and leaves the targets alone. Members are applied in
// text order, so a later duplicate overrides an earlier one, and fields written before an error
// keep their new values.
absl::Status DecodeJsonObject(const JsonValue& value, const std::vector<JsonField>& fields) {
  if (value.type == JsonValue::Type::kNull) return absl::OkStatus();
  if (value.type != JsonValue::Type::kObject) {
    return Error(absl::StrFormat("json: cannot decode %s into object", JsonTypeName(value.type)));
  }
  for (const JsonMember& member : value.members) {
    const JsonField* field = FindField(fields, member.name);
    if (field == nullptr) return Error("json: unknown field " + Quote(member.name));
    JOT_RETURN_IF_ERROR(DecodeMember(member.value, *field));
  }
  return absl::OkStatus();
}

namespace {

// The form this program writes tag lists in: no white space, strings with
// no escapes, no control characters and valid UTF-8. Reads such text into
// `items` and returns true; returns false, with `items` unspecified, for
// anything else, which then goes through the full reader. Every text
// accepted here reads the same through the full reader.
bool ParsePlainStringArray(std::string_view text, std::vector<std::string>* items) {
  if (text.size() < 2 || text[0] != '[') return false;
  size_t count = 0;
  size_t pos = 1;
  // Each round starts at an opening quote. For `["a","b"]` pos goes from 1 to the comma at 4, then
  // from 5 to the bracket at 8, the last of 9 bytes. After a trailing comma no quote follows, so
  // the text goes to the full reader, which words the error.
  for (bool more = text[1] != ']'; more;) {
    if (pos >= text.size() || text[pos] != '"') return false;
    const size_t begin = ++pos;
    bool ascii = true;
    while (pos < text.size()) {
      const unsigned char c = static_cast<unsigned char>(text[pos]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      if (c >= 0x80) ascii = false;
      ++pos;
    }
    if (pos >= text.size() || text[pos] != '"') return false;
    const std::string_view item = text.substr(begin, pos - begin);
    if (!ascii && !IsValidUtf8(item)) return false;
    // Strings already in `items` are overwritten in place, so their buffers can serve again.
    if (count == items->size()) items->emplace_back();
    (*items)[count++].assign(item.data(), item.size());
    ++pos;
    more = pos < text.size() && text[pos] == ',';
    if (more) ++pos;
  }
  if (pos + 1 != text.size() || text[pos] != ']') return false;
  // Drops strings left over from a longer earlier list.
  items->resize(count);
  return true;
}

}  // namespace

// `text` must not view a string held in `items`: the quick scan writes to `items` while reading,
// and the full reader may need the text again. After an error the contents of `items` are not to
// be relied on.
absl::Status ParseStringArrayInto(std::string_view text, std::vector<std::string>* items) {
  if (ParsePlainStringArray(text, items)) return absl::OkStatus();
  JsonReader reader(text);
  JOT_ASSIGN_OR_RETURN(JsonValue value, reader.Next());
  // The position is needed for the message, so the white space is skipped here and not through
  // AtEnd. `[] x` is reported for its 'x'; trailing text is reported before a wrong type.
  size_t rest = reader.offset();
  while (rest < text.size() && IsJsonSpace(static_cast<unsigned char>(text[rest]))) ++rest;
  if (rest < text.size()) {
    return Error(
        absl::StrFormat("invalid character %s after top-level value", CharText(text, rest)));
  }
  if (value.type != JsonValue::Type::kArray) {
    return Error(
        absl::StrFormat("json: cannot decode %s into array of strings", JsonTypeName(value.type)));
  }
  // Clears what the quick scan may have written before it gave up.
  items->clear();
  items->reserve(value.items.size());
  for (JsonValue& item : value.items) {
    if (item.type == JsonValue::Type::kString) {
      items->push_back(std::move(item.text));
    } else if (item.type == JsonValue::Type::kNull) {
      items->emplace_back();
    } else {
      return Error(absl::StrFormat("json: cannot decode %s into array element of type string",
                                   JsonTypeName(item.type)));
    }
  }
  return absl::OkStatus();
}

absl::StatusOr<std::vector<std::string>> ParseStringArray(std::string_view text) {
  std::vector<std::string> items;
  JOT_RETURN_IF_ERROR(ParseStringArrayInto(text, &items));
  return items;
}

}  // namespace jot::base
