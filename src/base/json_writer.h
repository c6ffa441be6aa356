// The JSON writer: compact values with one fixed escaping rule, used for every
// JSON value the program prints and for the tag-list text kept in the
// database. Nothing here adds a newline; the caller appends "\n" and hands the
// whole value to its stream in one write.
//
// Escaping of strings: `"` and `\` get a backslash; backspace, form feed,
// newline, carriage return and tab are \b \f \n \r \t; every other character
// below U+0020 is \u00xx (lower-case hex); "<", ">" and "&" are \u003c, \u003e
// and \u0026; U+2028 and U+2029 are \u2028 and \u2029. DEL and all other
// characters are written as they are. Each byte that is not part of valid
// UTF-8 is written as the character U+FFFD itself. None of this can fail.
#ifndef JOTLINE_BASE_JSON_WRITER_H_
#define JOTLINE_BASE_JSON_WRITER_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jot::base {

// Appends `s` as a quoted, escaped JSON string.
void AppendJsonString(std::string* out, std::string_view s);

// Appends a compact array of strings: `[]` when empty, else `["a","b"]`.
void AppendJsonStringArray(std::string* out, const std::vector<std::string>& items);

// The compact array of strings as a new string. This is the tag-list text.
std::string JsonStringArray(const std::vector<std::string>& items);

// A compact object of string members sorted by key in byte order (the order
// of std::map), e.g. {"id":"...","status":"created"}. Used for status objects
// and the error object.
std::string JsonStringMap(const std::map<std::string, std::string>& members);

// Writes one compact object whose members follow the order of the calls, for
// records such as entries and todos:
//
//   std::string line;
//   JsonObjectWriter w(&line);
//   w.StringArray("tags", entry.tags);
//   w.String("id", entry.id);
//   w.StringIfNotEmpty("details", entry.details);
//   w.Finish();
//   line += '\n';
//
// The object's "{" is appended by the constructor and its "}" by Finish();
// `out` must outlive the writer, and nothing else may append to it between
// the two. Keys are escaped like any string.
class JsonObjectWriter {
 public:
  explicit JsonObjectWriter(std::string* out);
  JsonObjectWriter(const JsonObjectWriter&) = delete;
  JsonObjectWriter& operator=(const JsonObjectWriter&) = delete;

  void String(std::string_view key, std::string_view value);
  // Leaves the member out when the value is empty.
  void StringIfNotEmpty(std::string_view key, std::string_view value);
  // The value, or JSON null when it is absent.
  void OptionalString(std::string_view key, const std::optional<std::string>& value);
  void Null(std::string_view key);
  // Always an array, `[]` when empty.
  void StringArray(std::string_view key, const std::vector<std::string>& items);
  // Appends the closing brace. REQUIRES: called once, last.
  void Finish();

 private:
  void Key(std::string_view key);

  std::string* out_;
  bool first_ = true;
};

}  // namespace jot::base

#endif  // JOTLINE_BASE_JSON_WRITER_H_
