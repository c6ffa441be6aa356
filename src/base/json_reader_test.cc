/*
 * Tests the JSON reader from raw text up to filled records. Most tests are tables: each input goes
 * through JsonReader::Next, the tree or the record is flattened to one line (by Dump or Decode),
 * and that line or the error message is compared with the expected one. Trees and records are
 * flattened with the project's own JSON writer, so a change in its escaping or layout shows up
 * here as well. Further tests cover what a one-line form cannot show: byte spans, repeated calls
 * on one reader, extreme nesting and random round trips.
 */
#include "base/json_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/json_writer.h"
#include "base/quote.h"
#include "base/status.h"
#include "base/utf8.h"

namespace jot::base {
namespace {

using Type = JsonValue::Type;

// A canonical compact form of a tree, to compare whole values in one line:
// numbers as their raw text, strings through the writer.
std::string Dump(const JsonValue& v) {
  // Recurses once per nesting level, so the deep trees of the Nesting test are checked by their
  // raw text instead of through here.
  std::string out;
  switch (v.type) {
    case Type::kNull:
      return "null";
    case Type::kBool:
      return v.boolean ? "true" : "false";
    case Type::kNumber:
      return v.text;
    case Type::kString:
      AppendJsonString(&out, v.text);
      return out;
    case Type::kArray:
      out = "[";
      for (size_t i = 0; i < v.items.size(); ++i) {
        if (i > 0) out += ",";
        out += Dump(v.items[i]);
      }
      return out + "]";
    case Type::kObject:
      out = "{";
      // Members are written in document order without merging, so a repeated name stays visible:
      // {"a":1,"a":2} dumps with both entries.
      for (size_t i = 0; i < v.members.size(); ++i) {
        if (i > 0) out += ",";
        AppendJsonString(&out, v.members[i].name);
        out += ":" + Dump(v.members[i].value);
      }
      return out + "}";
  }
  // Each enumerator returns inside the switch, so this is reached only by a type outside the enum.
  // No JSON value dumps as "?", so such a type cannot match an expected value.
  return "?";
}

// The first value of the input, or its error message prefixed with "error: ".
std::string First(std::string_view input) {
  // Calls Next just once, so whatever follows the first value goes unnoticed: "1 2" would give
  // "1". Inputs with trailing content belong in ValuesOneAtATime.
  JsonReader reader(input);
  absl::StatusOr<JsonValue> value = reader.Next();
  // No dump starts with "e", so the prefix keeps a failure from being mistaken for a decoded
  // value.
  if (!value.ok()) return "error: " + std::string(Message(value.status()));
  return Dump(*value);
}

// Numbers must come back exactly as spelled: "-0" keeps its sign, "1E-2" its capital E, and
// "1e999999" passes although no double can hold it. White space between tokens vanishes because
// Dump writes none.
TEST(JsonReaderTest, Values) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"null", "null"},
      {"true", "true"},
      {"false", "false"},
      {"0", "0"},
      {"-0", "-0"},
      {"-12.50e+10", "-12.50e+10"},
      {"1E-2", "1E-2"},
      {"123456789012345678901234567890123456789", "123456789012345678901234567890123456789"},
      {"1e999999", "1e999999"},
      {R"("")", R"("")"},
      {R"("abc")", R"("abc")"},
      {"[]", "[]"},
      {"{}", "{}"},
      {" \t\r\n[ 1 , [ ] , { } , [2,[3]] ] \n", "[1,[],{},[2,[3]]]"},
      {R"({"a":1,"b":{"c":[true,false,null]},"a":"x"})",
       R"({"a":1,"b":{"c":[true,false,null]},"a":"x"})"},
      {R"({ "" : "" })", R"({"":""})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(First(c.in), c.want) << "input " << Quote(c.in);
  }
}

TEST(JsonReaderTest, Strings) {
  struct Case {
    std::string in;
    std::string want;  // the decoded text
  };
  // A C++ hex escape takes as many hex digits as follow it, so a literal has to be split where the
  // next character is one: "a\xff" "b" would otherwise read as the escape \xffb.
  const std::vector<Case> cases = {
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u4E2D")", "Aé中"},
      {R"("\u0000")", std::string("\0", 1)},
      {R"("\u003c\u2028")", "<\u2028"},
      // Surrogate pairs combine; a lone surrogate becomes U+FFFD.
      {R"("\ud83d\ude00")", "😀"},
      {R"("\uD83D\uDE00")", "😀"},
      {R"("\ud83d")", "\ufffd"},
      {R"("\ud83dx")", "\ufffdx"},
      {R"("\ud83d\u0041")", "\ufffdA"},
      {R"("\ude00")", "\ufffd"},
      {R"("\ude00\ud83d")", "\ufffd\ufffd"},
      {R"("\ud83d\ud83d\ude00")", "\ufffd😀"},
      {R"("\ud83d\n")", "\ufffd\n"},
      // Raw text: valid UTF-8, DEL and U+2028 as they are; each invalid
      // byte becomes U+FFFD.
      {"\"é😀\x7f\u2028\"", "é😀\x7f\u2028"},
      {"\"a\xff"
       "b\"",
       "a\ufffd"
       "b"},
      {"\"\xc3\"", "\ufffd"},
      {"\"\xed\xa0\x80\"", "\ufffd\ufffd\ufffd"},
      {"\"\xc0\xaf\"", "\ufffd\ufffd"},
      {"\"\xf0\x9f\x98\"", "\ufffd\ufffd\ufffd"},
  };
  for (const Case& c : cases) {
    JsonReader reader(c.in);
    absl::StatusOr<JsonValue> value = reader.Next();
    // ASSERT leaves the test at the first undecodable input, because the lines below dereference
    // the value, which a failed StatusOr does not have.
    ASSERT_TRUE(value.ok()) << "input " << Quote(c.in) << ": " << Message(value.status());
    EXPECT_EQ(value->type, Type::kString);
    EXPECT_EQ(value->text, c.want) << "input " << Quote(c.in) << " got " << Quote(value->text);
    // If this fails while the comparison above passes, the expected text in the table is itself
    // not valid UTF-8.
    EXPECT_TRUE(IsValidUtf8(value->text));
  }
}

// Member names are decoded by the same rules as string values, so a bad byte in a key becomes
// U+FFFD instead of failing the object.
TEST(JsonReaderTest, InvalidUtf8InMemberNames) {
  EXPECT_EQ(First("{\"k\xff\":1}"), "{\"k\ufffd\":1}");
}

// The two end-of-input messages differ by whether a value has begun: " \t\r\n " is "EOF", a lone
// "n" is "unexpected EOF". An open string ending in the lead byte \xc3 also counts as cut off, not
// as a bad byte to replace. Inputs holding a NUL are built with an explicit length, since the
// constructor from a C string would stop at it.
TEST(JsonReaderTest, Errors) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      // Nothing but white space is a clean end.
      {"", "EOF"},
      {" \t\r\n ", "EOF"},
      // The input ends inside a value.
      {"{", "unexpected EOF"},
      {"[", "unexpected EOF"},
      {"[1", "unexpected EOF"},
      {"[1,", "unexpected EOF"},
      {" {\"a\"", "unexpected EOF"},
      {"{\"a\" ", "unexpected EOF"},
      {"{\"a\":", "unexpected EOF"},
      {"{\"a\":1", "unexpected EOF"},
      {"{\"a\":1,", "unexpected EOF"},
      {"{\"a\":1, ", "unexpected EOF"},
      {"\"abc", "unexpected EOF"},
      {"\"\\", "unexpected EOF"},
      {"\"\\u12", "unexpected EOF"},
      {"\"\\ud83d\\u", "unexpected EOF"},
      {"\"\xc3", "unexpected EOF"},
      {"tru", "unexpected EOF"},
      {"n", "unexpected EOF"},
      {"-", "unexpected EOF"},
      {"1.", "unexpected EOF"},
      {"1e", "unexpected EOF"},
      {"1e+", "unexpected EOF"},
      // Syntax errors name the character in single quotes.
      {"x", "invalid character 'x' looking for beginning of value"},
      {"+1", "invalid character '+' looking for beginning of value"},
      {".5", "invalid character '.' looking for beginning of value"},
      {"NaN", "invalid character 'N' looking for beginning of value"},
      {"[}", "invalid character '}' looking for beginning of value"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"{x", "invalid character 'x' looking for beginning of object key string"},
      {"{'a':1}", "invalid character '\\'' looking for beginning of object key string"},
      {"{\"a\":1,}", "invalid character '}' looking for beginning of object key string"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\",1}", "invalid character ',' after object key"},
      {"{\"a\":1 \"b\"}", "invalid character '\"' after object key:value pair"},
      {"{\"a\":1]", "invalid character ']' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"[1}", "invalid character '}' after array element"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {"\"a\tb\"", "invalid character '\\t' in string literal"},
      {std::string("\"a\0\"", 4), "invalid character '\\x00' in string literal"},
      {"\"\x1f\"", "invalid character '\\x1f' in string literal"},
      {"\"\\x\"", "invalid character 'x' in string escape code"},
      {"\"\\U0041\"", "invalid character 'U' in string escape code"},
      {"\"\\'\"", "invalid character '\\'' in string escape code"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
      {"trUe", "invalid character 'U' in literal true (expecting 'u')"},
      {"fals3", "invalid character '3' in literal false (expecting 'e')"},
      {"nulL", "invalid character 'L' in literal null (expecting 'l')"},
      {"-a", "invalid character 'a' in numeric literal"},
      {"-.5", "invalid character '.' in numeric literal"},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal"},
      {"1ea", "invalid character 'a' in exponent of numeric literal"},
      {"1e+-1", "invalid character '-' in exponent of numeric literal"},
      // NUL, a byte-order mark, bad bytes and other characters outside
      // strings are invalid characters, shown escaped when not printable.
      {std::string("\0", 1), "invalid character '\\x00' looking for beginning of value"},
      {std::string("[1,\0]", 5), "invalid character '\\x00' looking for beginning of value"},
      {"\xef\xbb\xbf{}", "invalid character '\\ufeff' looking for beginning of value"},
      {"\xff", "invalid character '\\xff' looking for beginning of value"},
      {"\xc3", "invalid character '\\xc3' looking for beginning of value"},
      {"é", "invalid character 'é' looking for beginning of value"},
      {"\u00a0{}", "invalid character '\\u00a0' looking for beginning of value"},
      {"\f{}", "invalid character '\\f' looking for beginning of value"},
      {"\\", "invalid character '\\\\' looking for beginning of value"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(First(c.in), "error: " + c.want) << "input " << Quote(c.in);
  }
}

// Values need no separator; each ends where its grammar ends. "01" is two values, because no digit
// may follow a leading zero, and "-0.5e3x" first yields the number, with the "x" reported by the
// next call.
TEST(JsonReaderTest, ValuesOneAtATime) {
  struct Case {
    std::string in;
    std::vector<std::string> values;  // then the final message
    std::string end;
  };
  const std::vector<Case> cases = {
      {"{} \n", {"{}"}, "EOF"},
      {"{}{\"a\":1}\n  ", {"{}", "{\"a\":1}"}, "EOF"},
      {"1 2", {"1", "2"}, "EOF"},
      {"01", {"0", "1"}, "EOF"},
      {"-0.5e3x", {"-0.5e3"}, "invalid character 'x' looking for beginning of value"},
      {"truefalse", {"true", "false"}, "EOF"},
      {"\"a\"\"b\"", {"\"a\"", "\"b\""}, "EOF"},
      {"{} x", {"{}"}, "invalid character 'x' looking for beginning of value"},
      {"[1]]", {"[1]"}, "invalid character ']' looking for beginning of value"},
      {"{} {", {"{}"}, "unexpected EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("input " + Quote(c.in));
    JsonReader reader(c.in);
    for (const std::string& want : c.values) {
      // Checked before each read: white space or a neighbouring value must not make the reader
      // claim the end while a value is still to come.
      EXPECT_FALSE(reader.AtEnd());
      absl::StatusOr<JsonValue> value = reader.Next();
      ASSERT_TRUE(value.ok()) << Message(value.status());
      EXPECT_EQ(Dump(*value), want);
    }
    // Separates a clean end from content that will fail. For "{} {" the remaining brace makes
    // AtEnd false, and the next call then reports "unexpected EOF".
    EXPECT_EQ(reader.AtEnd(), c.end == "EOF");
    absl::StatusOr<JsonValue> last = reader.Next();
    ASSERT_FALSE(last.ok());
    EXPECT_EQ(Message(last.status()), c.end);
  }
}

// The input goes on with "] 2" after the bad character. A reader that resumed there would complain
// about ']' or return 2, so getting the identical message twice shows that the second call read no
// further.
TEST(JsonReaderTest, ErrorIsSticky) {
  JsonReader reader("[1,x] 2");
  EXPECT_EQ(Message(reader.Next().status()),
            "invalid character 'x' looking for beginning of value");
  EXPECT_EQ(Message(reader.Next().status()),
            "invalid character 'x' looking for beginning of value");
}

TEST(JsonReaderTest, RawTextSpans) {
  const std::string input =
      "  {\"project\" : \"\" ,\"Project\":\"\",\"x\":[1, \"a\\n\" ] ,"
      "\"n\":-1.5e3,\"o\":{ }, \"t\" :true,\"project\":null}  ";
  JsonReader reader(input);
  absl::StatusOr<JsonValue> value = reader.Next();
  ASSERT_TRUE(value.ok()) << Message(value.status());
  // The input has two spaces on either side of the object, hence a start at 2 and a length shorter
  // by 4.
  EXPECT_EQ(value->RawText(input), input.substr(2, input.size() - 4));
  ASSERT_EQ(value->members.size(), 7u);
  // One entry per member, in document order. The count asserted above must match this list, as the
  // loop indexes members by it. White space inside a value belongs to its raw text, as in "{ }";
  // white space around it does not.
  const std::vector<std::string> raw = {"\"\"", "\"\"", "[1, \"a\\n\" ]", "-1.5e3", "{ }",
                                        "true", "null"};
  for (size_t i = 0; i < raw.size(); ++i) {
    EXPECT_EQ(value->members[i].value.RawText(input), raw[i]) << value->members[i].name;
  }
  // Spans of nested values are offsets into the whole input, not into the enclosing array, so the
  // same input is passed at every level.
  EXPECT_EQ(value->members[2].value.items[1].RawText(input), "\"a\\n\"");
  // Reading stops just past the closing brace; the two trailing spaces are left unread.
  EXPECT_EQ(reader.offset(), input.size() - 2);

  // The last member of a name wins, by exact (decoded) name.
  ASSERT_NE(value->LastMember("project"), nullptr);
  // The first "project" holds an empty string and the last one null, so the type tells which of
  // them was picked. Unlike DecodeJsonObject, the lookup does no case folding, so "Project" is a
  // different member and "PROJECT" is absent.
  EXPECT_EQ(value->LastMember("project")->type, Type::kNull);
  EXPECT_EQ(value->LastMember("Project")->RawText(input), "\"\"");
  EXPECT_EQ(value->LastMember("PROJECT"), nullptr);
  EXPECT_EQ(value->members[0].value.LastMember("project"), nullptr);
}

// Pins the limit from both sides: 1000 levels decode and 1001 fail. A run of exactly 1000 open
// brackets is still within the limit, so it fails for running out of input instead.
TEST(JsonReaderTest, Nesting) {
  struct Case {
    std::string in;
    std::string want;  // "" for success
  };
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  std::string objects;
  // These objects are left unclosed on purpose: the depth error has to come at level 1001, long
  // before the end of the 500,000 bytes.
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  const std::vector<Case> cases = {
      {nested(kMaxJsonDepth), ""},
      {nested(kMaxJsonDepth + 1), "exceeded max depth"},
      {std::string(100000, '['), "exceeded max depth"},
      {objects, "exceeded max depth"},
      {std::string(kMaxJsonDepth, '['), "unexpected EOF"},
  };
  for (const Case& c : cases) {
    // Shows just the first ten bytes and the size, as a failure would otherwise print up to half a
    // megabyte.
    SCOPED_TRACE(c.in.substr(0, 10) + "... of " + std::to_string(c.in.size()) + " bytes");
    JsonReader reader(c.in);
    absl::StatusOr<JsonValue> value = reader.Next();
    if (c.want.empty()) {
      ASSERT_TRUE(value.ok()) << Message(value.status());
      JsonValue copy = *value;  // copies and destroys the deep tree too
      // The input is the value with nothing around it, so its span has to cover every byte, and
      // the copy has to carry the same offsets.
      EXPECT_EQ(copy.RawText(c.in).size(), c.in.size());
      EXPECT_TRUE(reader.AtEnd());
    } else {
      ASSERT_FALSE(value.ok());
      EXPECT_EQ(Message(value.status()), c.want);
    }
  }
}

// Any string written by the writer reads back as the original with its
// invalid bytes replaced.
TEST(JsonRoundTripTest, WriterOutputReadsBack) {
  // The fixed seed gives the same strings on every run, so a failure can be reproduced.
  std::mt19937 rng(20240611);
  // Bias towards the bytes that matter to either side.
  const std::string interesting =
      "\"\\/<>&\b\f\n\r\t\x01\x1f\x7f\xc3\xa9\xe2\x80\xa8\xed\xa0"
      "\x80\xef\xbf\xbd\xf0\x9f\x98\x80\xff\xc0u0dD";
  for (int n = 0; n < 20000; ++n) {
    std::string s;
    const int length = static_cast<int>(rng() % 24);
    for (int i = 0; i < length; ++i) {
      // One draw serves two choices: the remainder by 3 picks the source and the bits from 8 up
      // pick the byte. For r = 0x4101, which is divisible by 3, the byte is 0x41, 'A'. About a
      // third of the bytes are arbitrary, including NUL; the rest come from the list above, whose
      // lead and continuation bytes combine into both whole and broken sequences.
      const unsigned r = rng();
      s.push_back(r % 3 == 0 ? static_cast<char>(r >> 8)
                             : interesting[(r >> 8) % interesting.size()]);
    }
    std::string written;
    AppendJsonString(&written, s);
    ASSERT_TRUE(IsValidUtf8(written)) << Quote(s);
    JsonReader reader(written);
    absl::StatusOr<JsonValue> value = reader.Next();
    ASSERT_TRUE(value.ok()) << Quote(s) << ": " << Message(value.status());
    // The original may hold invalid bytes, which the writer has already replaced (its output was
    // just checked to be valid), so the comparison is with the repaired string.
    ASSERT_EQ(value->text, ToValidUtf8(s)) << Quote(s);
    ASSERT_TRUE(reader.AtEnd()) << Quote(s);
  }
}

// A record with every kind of binding, as the commands use them.
struct Record {
  // A plain list or string cannot tell an absent member from an empty one: both leave it empty.
  std::vector<std::string> tags;
  std::string kind;
  std::string summary;
  std::string source_ref;
  // The optional fields keep that difference: null or a missing member leaves no value, while ""
  // or [] gives a present but empty one.
  std::optional<std::string> title;
  std::optional<std::vector<std::string>> labels;
};

// The record after decoding `input`, as one line, or the error message.
std::string Decode(std::string_view input, Record record = {}) {
  // The record is taken by value, so the bindings below point into a local copy and the caller's
  // record stays as it was. NullMemberEmptiesTheField relies on this to use one record twice.
  JsonReader reader(input);
  absl::StatusOr<JsonValue> value = reader.Next();
  if (!value.ok()) return "syntax: " + std::string(Message(value.status()));
  const absl::Status status = DecodeJsonObject(*value, {{"tags", &record.tags},
                                                        {"kind", &record.kind},
                                                        {"summary", &record.summary},
                                                        {"source_ref", &record.source_ref},
                                                        {"title", &record.title},
                                                        {"labels", &record.labels}});
  if (!status.ok()) return std::string(Message(status));
  std::string out;
  // The writer appends to out through the pointer, so Finish has to run before out is returned.
  // The order of the calls fixes the order of names in the expected strings.
  JsonObjectWriter w(&out);
  w.StringArray("tags", record.tags);
  w.String("kind", record.kind);
  w.String("summary", record.summary);
  w.String("source_ref", record.source_ref);
  w.OptionalString("title", record.title);
  // Writes an absent list as null and an empty one as [], so the tables can tell them apart.
  if (record.labels) {
    w.StringArray("labels", *record.labels);
  } else {
    w.Null("labels");
  }
  w.Finish();
  return out;
}

// What Decode returns for a record with nothing in it. It must follow the names and order of the
// writer calls there.
constexpr char kEmpty[] =
    R"({"tags":[],"kind":"","summary":"","source_ref":"","title":null,"labels":null})";

// "ſummary" starts with the long s, U+017F, which simple case folding maps to "s", so it
// overwrites the value that "Summary" set. "sourceref" lacks the underscore and matches nothing.
// Type errors use the bound name, so "KIND" is reported as "kind", and for a bad list element they
// give the element's type, string, instead of the list's.
TEST(DecodeJsonObjectTest, Rules) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"{}", kEmpty},
      {"null", kEmpty},
      {R"({"tags":["b","a"],"kind":"release","summary":"s","source_ref":"pr","title":"t",)"
       R"("labels":["x"]})",
       R"({"tags":["b","a"],"kind":"release","summary":"s","source_ref":"pr","title":"t",)"
       R"("labels":["x"]})"},
      // Names match exactly, else by simple case folding; "_" counts.
      {R"({"KIND":"a","Summary":"b","SOURCE_REF":"c","ſummary":"d"})",
       R"({"tags":[],"kind":"a","summary":"d","source_ref":"c","title":null,"labels":null})"},
      {R"({"sourceRef":"c"})", R"(json: unknown field "sourceRef")"},
      {R"({"sourceref":"c"})", R"(json: unknown field "sourceref")"},
      {R"({"source-ref":"c"})", R"(json: unknown field "source-ref")"},
      {R"({"id":"c"})", R"(json: unknown field "id")"},
      {R"({"":"c"})", R"(json: unknown field "")"},
      {"{\"a\\nb\\u00e9\xff\":1}", "json: unknown field \"a\\nbé\ufffd\""},
      // The last of a repeated member wins, whatever its spelling.
      {R"({"kind":"a","KIND":"b","kind":"c"})",
       R"({"tags":[],"kind":"c","summary":"","source_ref":"","title":null,"labels":null})"},
      {R"({"tags":["a"],"tags":[]})", kEmpty},
      {R"({"title":"a","title":null})", kEmpty},
      {R"({"labels":null,"labels":[]})",
       R"({"tags":[],"kind":"","summary":"","source_ref":"","title":null,"labels":[]})"},
      // Null empties a plain field, also one an earlier member of the same
      // name filled; inside an array it is "".
      {R"({"kind":"a","kind":null,"tags":["x"],"tags":null})", kEmpty},
      {R"({"kind":null,"kind":"b"})",
       R"({"tags":[],"kind":"b","summary":"","source_ref":"","title":null,"labels":null})"},
      {R"({"tags":[null,"a"],"labels":["",null]})",
       R"({"tags":["","a"],"kind":"","summary":"","source_ref":"","title":null,"labels":["",""]})"},
      {R"({"title":""})",
       R"({"tags":[],"kind":"","summary":"","source_ref":"","title":"","labels":null})"},
      // Type errors name the JSON type and the field.
      {R"({"kind":1})", R"(json: cannot decode number into field "kind" of type string)"},
      {R"({"KIND":true})", R"(json: cannot decode bool into field "kind" of type string)"},
      {R"({"kind":["a"]})", R"(json: cannot decode array into field "kind" of type string)"},
      {R"({"title":{}})", R"(json: cannot decode object into field "title" of type string)"},
      {R"({"tags":"a"})",
       R"(json: cannot decode string into field "tags" of type array of strings)"},
      {R"({"labels":{}})",
       R"(json: cannot decode object into field "labels" of type array of strings)"},
      {R"({"tags":["a",1]})", R"(json: cannot decode number into field "tags" of type string)"},
      {R"({"labels":[["a"]]})", R"(json: cannot decode array into field "labels" of type string)"},
      // The first failing member in document order is reported.
      {R"({"kind":1,"id":2})", R"(json: cannot decode number into field "kind" of type string)"},
      {R"({"id":2,"kind":1})", R"(json: unknown field "id")"},
      // Only objects (and null) decode into a record.
      {"[]", "json: cannot decode array into object"},
      {R"("x")", "json: cannot decode string into object"},
      {"1", "json: cannot decode number into object"},
      {"false", "json: cannot decode bool into object"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decode(c.in), c.want) << "input " << c.in;
  }
}

TEST(DecodeJsonObjectTest, NullMemberEmptiesTheField) {
  Record record;
  record.kind = "kept";
  record.tags = {"t"};
  record.title = "old";
  // Null as a member empties its field, whereas null as the whole value must leave the filled
  // record untouched.
  EXPECT_EQ(Decode(R"({"kind":null,"tags":null,"title":null})", record), kEmpty);
  // A null object decodes nothing at all.
  EXPECT_EQ(
      Decode("null", record),
      R"({"tags":["t"],"kind":"kept","summary":"","source_ref":"","title":"old","labels":null})");
}

TEST(DecodeJsonObjectTest, ExactMatchBeatsFolding) {
  // Two fields that fold together: each name goes to its own field.
  std::string lower, upper;
  // "Key" and "key" each match a field exactly and store "U" and "L". "KEY" matches neither
  // exactly but folds to both, so the order of the bindings decides: "key" is listed first, and
  // its "L" is replaced by "x".
  JsonReader reader(R"({"Key":"U","key":"L","KEY":"x"})");
  absl::StatusOr<JsonValue> value = reader.Next();
  ASSERT_TRUE(value.ok());
  ASSERT_TRUE(DecodeJsonObject(*value, {{"key", &lower}, {"Key", &upper}}).ok());
  EXPECT_EQ(lower, "x");  // "KEY" folds to the first field that matches
  EXPECT_EQ(upper, "U");
}

// Here a top-level null is an error, unlike in DecodeJsonObject, and trailing content is rejected,
// unlike in JsonReader::Next. An empty error string marks a case that must succeed; for the others
// the expected list is not looked at.
TEST(ParseStringArrayTest, Cases) {
  struct Case {
    std::string in;
    std::vector<std::string> want;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"[]", {}, ""},
      {R"(["follow-up","ux"])", {"follow-up", "ux"}, ""},
      {" [ \"a\\u003cb\" , null ] \n", {"a<b", ""}, ""},
      {"", {}, "EOF"},
      {"[\"a\"", {}, "unexpected EOF"},
      {"[] []", {}, "invalid character '[' after top-level value"},
      {"[]x", {}, "invalid character 'x' after top-level value"},
      {"{}", {}, "json: cannot decode object into array of strings"},
      {"null", {}, "json: cannot decode null into array of strings"},
      {"[1]", {}, "json: cannot decode number into array element of type string"},
      {"[[]]", {}, "json: cannot decode array into array element of type string"},
      // Near the stored form: each reads as the full reader reads it.
      {R"(["日本","a b"])", {"日本", "a b"}, ""},
      {"[\"\xff\"]", {"\xef\xbf\xbd"}, ""},
      {R"(["a\"b"])", {"a\"b"}, ""},
      {"[\"\"]", {""}, ""},
      {R"(["a"] )", {"a"}, ""},
      {R"(["a",])", {}, "invalid character ']' looking for beginning of value"},
      {R"(["a""b"])", {}, "invalid character '\"' after array element"},
      {R"(["a"]x)", {}, "invalid character 'x' after top-level value"},
      {"[\"a\tb\"]", {}, "invalid character '\\t' in string literal"},
      {"[", {}, "unexpected EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("input " + Quote(c.in));
    absl::StatusOr<std::vector<std::string>> got = ParseStringArray(c.in);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << Message(got.status());
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(Message(got.status()), c.error);
    }
  }
}

TEST(ParseStringArrayTest, IntoReplacesWhatTheListHeld) {
  // The same list, once compact and once with spaces inside the brackets, must give the same
  // result.
  for (const char* text : {R"(["x","y"])", R"([ "x" , "y" ])"}) {
    SCOPED_TRACE(text);
    // Starts with more strings than the text holds, the first of them longer, so that a leftover
    // third item or a remnant of old text would be noticed.
    std::vector<std::string> items = {"a long string that was here before", "b", "c"};
    ASSERT_TRUE(ParseStringArrayInto(text, &items).ok());
    // The outer parentheses are needed because EXPECT_EQ is a macro: the comma inside the braces
    // would otherwise split its arguments.
    EXPECT_EQ(items, (std::vector<std::string>{"x", "y"}));
    ASSERT_TRUE(ParseStringArrayInto("[]", &items).ok());
    EXPECT_TRUE(items.empty());
  }
}

// Every string here is valid UTF-8, so each list must come back unchanged; one with an invalid
// byte would return with U+FFFD in its place. The last string has an explicit length of 2 to keep
// its leading NUL.
TEST(ParseStringArrayTest, ReadsBackWriterOutput) {
  const std::vector<std::vector<std::string>> lists = {
      {}, {""}, {"a", "b"}, {"<&>", "\u2028", "\"\\", "日本", std::string("\0\x1f", 2)}};
  for (const auto& list : lists) {
    absl::StatusOr<std::vector<std::string>> got = ParseStringArray(JsonStringArray(list));
    ASSERT_TRUE(got.ok()) << JsonStringArray(list);
    EXPECT_EQ(*got, list);
  }
}

}  // namespace
}  // namespace jot::base
