/*
 * Trims, compares and splits header values byte by byte, so bytes outside ASCII are left as they
 * are. TrimOws and SplitOn return views into the caller's text, which must outlive them; MediaType
 * returns a lower-cased copy of its own.
 */
#include "serve/header_text.h"

namespace jot::serve {
namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string_view TrimOws(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool EqualsAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

bool StartsWithAsciiCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsAsciiCase(text.substr(0, prefix.size()), prefix);
}

// Text without a separator gives one piece, so empty text gives one empty piece; "a,,b" split on
// ',' gives "a", "" and "b".
std::vector<std::string_view> SplitOn(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::string MediaType(std::string_view value) {
  // Without a ';' find gives npos and substr keeps the whole value.
  std::string type(TrimOws(value.substr(0, value.find(';'))));
  for (char& c : type) c = LowerAscii(c);
  return type;
}

}  // namespace jot::serve
