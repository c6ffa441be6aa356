/*
 * Checks the two functions of result_text.h against the base JSON code. The escaped length is
 * compared with what the writer really produces, so the expected numbers are not written out by
 * hand. The object check runs over a table of accepted and refused texts, and each accepted text
 * is also read back with the base reader, so that the two agree on it.
 */
#include "mcp/result_text.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json_reader.h"
#include "base/json_writer.h"

namespace jot::mcp {
namespace {

TEST(ResultTextTest, TheEscapedLengthIsWhatTheWriterWrites) {
  // A zero byte would end a string literal early, so that case is built from a count and a
  // character.
  for (const std::string& text :
       {std::string(""), std::string("plain"), std::string("\"quoted\" \\ back"),
        std::string("\b\f\n\r\t"), std::string("\x01\x1f\x7f", 3), std::string("<a href=x&y>"),
        std::string("完成登入流程"), std::string("line\xe2\x80\xa8sep\xe2\x80\xa9"),
        std::string("bad \xff\xc3 bytes"), std::string("emoji \xf0\x9f\x98\x80"),
        std::string("{\"entries\":[{\"summary\":\"a \\\"b\\\" \\u003c\"}]}"),
        std::string(1, '\0')}) {
    SCOPED_TRACE(text);
    std::string written;
    base::AppendJsonString(&written, text);
    // The writer adds a quote at each end: "plain" is written as 7 bytes and must be counted as 5.
    EXPECT_EQ(EscapedJsonLength(text), written.size() - 2);
  }
}

TEST(ResultTextTest, OnlyOneObjectOnOneLinePasses) {
  const struct {
    std::string text;
    const char* object;  // nullptr: refused
  } cases[] = {
      {"{}", "{}"},
      {" \t{\"a\":1} ", "{\"a\":1}"},
      {R"({"a":[1,-2.5e+3,0,true,false,null,"x\"\\\/\b\f\n\r\t\u00e9"],"b":{"c":{}}})",
       R"({"a":[1,-2.5e+3,0,true,false,null,"x\"\\\/\b\f\n\r\t\u00e9"],"b":{"c":{}}})"},
      {R"({ "a" : [ 1 , { } ] })", R"({ "a" : [ 1 , { } ] })"},
      {"", nullptr},
      {"[1]", nullptr},
      {"\"s\"", nullptr},
      {"{\"a\":1}{}", nullptr},
      {"{\n}", nullptr},
      {"{\"a\":1}\r", nullptr},
      {"{\"a\":\"\xff\"}", nullptr},
      {"{\"a\":}", nullptr},
      {"{\"a\":1,}", nullptr},
      {"{\"a\" 1}", nullptr},
      {"{1:2}", nullptr},
      {"{\"a\":[1,]}", nullptr},
      {"{\"a\":[1}", nullptr},
      {"{\"a\":01}", nullptr},
      {"{\"a\":1.}", nullptr},
      {"{\"a\":-}", nullptr},
      {"{\"a\":1e}", nullptr},
      {"{\"a\":tru}", nullptr},
      {"{\"a\":\"\\x\"}", nullptr},
      {"{\"a\":\"\\u12g4\"}", nullptr},
      {"{\"a\":\"tab\there\"}", nullptr},
      {"{\"a\":\"open}", nullptr},
      {"{", nullptr},
      {"{\"a\":1}}", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<std::string_view> object = OneJsonObjectLine(c.text);
    if (c.object == nullptr) {
      EXPECT_FALSE(object.has_value());
    } else {
      // ASSERT rather than EXPECT: the lines below dereference the optional, so a wrong refusal
      // has to end the test here.
      ASSERT_TRUE(object.has_value());
      EXPECT_EQ(*object, c.object);
      // The program's own reader takes it as one object.
      base::JsonReader reader(*object);
      absl::StatusOr<base::JsonValue> value = reader.Next();
      ASSERT_TRUE(value.ok());
      EXPECT_EQ(value->type, base::JsonValue::Type::kObject);
      // Without this, text after the first object would go unnoticed, since Next reads just one
      // value.
      EXPECT_TRUE(reader.AtEnd());
    }
  }
  // Deep nesting needs no stack of calls.
  const std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // The value is an array nested 100000 deep, so a checker that called itself for each bracket
  // could run out of stack.
  EXPECT_TRUE(OneJsonObjectLine(deep).has_value());
}

}  // namespace
}  // namespace jot::mcp
