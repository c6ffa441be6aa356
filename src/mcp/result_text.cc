#include "mcp/result_text.h"

#include <array>
#include <cctype>
#include <optional>
#include <string>

#include "base/utf8.h"

namespace jot::mcp {
namespace {

// What base::AppendJsonString adds to each ASCII byte besides the byte:
// one for a two-character escape, five for a \u escape. Bytes from 0x80 on
// are looked at as runes.
constexpr std::array<unsigned char, 128> MakeExtraTable() {
  std::array<unsigned char, 128> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 5;
  for (const char c : {'\b', '\f', '\n', '\r', '\t', '"', '\\'}) {
    table[static_cast<unsigned char>(c)] = 1;
  }
  for (const char c : {'<', '>', '&'}) table[static_cast<unsigned char>(c)] = 5;
  return table;
}
constexpr std::array<unsigned char, 128> kExtra = MakeExtraTable();

// A cursor over the text with the grammar's pieces; each returns false at
// the first fault.
class Checker {
 public:
  explicit Checker(std::string_view text) : text_(text) {}

  bool Document() {
    if (At() != '{') return false;
    // The open containers, innermost last: '{' or '['.
    std::string open;
    while (true) {
      const char c = At();
      if (c == '{' || c == '[') {
        open.push_back(c);
        ++at_;
        SkipBlanks();
        if (At() == (c == '{' ? '}' : ']')) {
          ++at_;
          open.pop_back();
        } else if (!Member(c)) {
          return false;
        } else {
          continue;  // the member's value is next
        }
      } else if (!Scalar()) {
        return false;
      }
      // After a value: a comma and the next member, or the end of containers.
      while (true) {
        if (open.empty()) return at_ == text_.size();
        SkipBlanks();
        const char next = At();
        if (next == ',') {
          ++at_;
          SkipBlanks();
          if (!Member(open.back())) return false;
          break;
        }
        if (next != (open.back() == '{' ? '}' : ']')) return false;
        ++at_;
        open.pop_back();
      }
    }
  }

 private:
  char At() const { return at_ < text_.size() ? text_[at_] : '\0'; }

  void SkipBlanks() {
    while (At() == ' ' || At() == '\t') ++at_;
  }

  // In an object, the name and colon before a value; in an array, nothing.
  // Leaves the cursor at the value.
  bool Member(char container) {
    if (container == '{') {
      if (At() != '"' || !String()) return false;
      SkipBlanks();
      if (At() != ':') return false;
      ++at_;
    }
    SkipBlanks();
    return true;
  }

  bool Scalar() {
    const char c = At();
    if (c == '"') return String();
    if (c == '-' || (c >= '0' && c <= '9')) return Number();
    for (std::string_view word : {"true", "false", "null"}) {
      if (text_.substr(at_, word.size()) == word) {
        at_ += word.size();
        return true;
      }
    }
    return false;
  }

  bool String() {
    ++at_;  // the opening quote
    while (at_ < text_.size()) {
      const unsigned char c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        ++at_;
        continue;
      }
      const char escaped = at_ + 1 < text_.size() ? text_[at_ + 1] : '\0';
      if (std::string_view("\"\\/bfnrt").find(escaped) != std::string_view::npos &&
          escaped != '\0') {
        at_ += 2;
        continue;
      }
      if (escaped != 'u' || at_ + 6 > text_.size()) return false;
      for (size_t i = at_ + 2; i < at_ + 6; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(text_[i]))) return false;
      }
      at_ += 6;
    }
    return false;
  }

  bool Digits() {
    const size_t start = at_;
    while (At() >= '0' && At() <= '9') ++at_;
    return at_ > start;
  }

  bool Number() {
    if (At() == '-') ++at_;
    if (At() == '0') {
      ++at_;
    } else if (!Digits()) {
      return false;
    }
    if (At() == '.') {
      ++at_;
      if (!Digits()) return false;
    }
    if (At() == 'e' || At() == 'E') {
      ++at_;
      if (At() == '+' || At() == '-') ++at_;
      if (!Digits()) return false;
    }
    return true;
  }

  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace

size_t EscapedJsonLength(std::string_view text) {
  size_t length = text.size();
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      length += kExtra[c];
      ++i;
      continue;
    }
    const base::DecodedRune rune = base::DecodeRune(text, i);
    if (!rune.valid) {
      // One bad byte becomes the three of U+FFFD.
      length += 2;
    } else if (rune.code_point == 0x2028 || rune.code_point == 0x2029) {
      length += 3;  // "\u2028" for three bytes
    }
    i += rune.length;
  }
  return length;
}

std::optional<std::string_view> OneJsonObjectLine(std::string_view text) {
  if (text.find('\n') != std::string_view::npos || text.find('\r') != std::string_view::npos) {
    return std::nullopt;
  }
  if (!base::IsValidUtf8(text)) return std::nullopt;
  const size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return std::nullopt;
  const std::string_view object = text.substr(start, text.find_last_not_of(" \t") + 1 - start);
  if (!Checker(object).Document()) return std::nullopt;
  return object;
}

}  // namespace jot::mcp
