/*
 * Cuts a request target into path and query and turns query or form text into decoded pairs.
 * ParseQuery drops the path and hands the rest to ParseForm, so both sources follow the same
 * rules. Repeats survive parsing and are refused only when OneValue looks up that name.
 */
#include "serve/request_target.h"

#include "base/status.h"
#include "base/utf8.h"
#include "serve/header_text.h"

namespace jot::serve {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// On false, `out` may hold a partial result. UTF-8 is checked at the end because one character can
// span escapes: %C3%A9 is "é", though neither byte is valid alone.
bool Decode(std::string_view text, std::string* out) {
  out->clear();
  out->reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out->push_back(' ');
    } else if (c == '%') {
      // Both digits must exist: for "%2", i is 0 and 0 + 2 reaches the size 2, so it fails before
      // reading past the end.
      if (i + 2 >= text.size()) return false;
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high < 0 || low < 0) return false;
      out->push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out->push_back(c);
    }
  }
  return base::IsValidUtf8(*out);
}

}  // namespace

std::string_view TargetPath(std::string_view target) { return target.substr(0, target.find('?')); }

absl::StatusOr<FormPairs> ParseForm(std::string_view body) {
  FormPairs pairs;
  if (body.empty()) return pairs;
  for (std::string_view piece : SplitOn(body, '&')) {
    if (piece.empty()) continue;
    const size_t equals = piece.find('=');
    std::string name;
    std::string value;
    // Splitting comes before decoding, so %26 and %3D stay data. Without "=", the whole piece is
    // the name and the value stays empty; "a=b=c" gives "a" and "b=c".
    if (!Decode(piece.substr(0, equals), &name) ||
        (equals != std::string_view::npos && !Decode(piece.substr(equals + 1), &value))) {
      return base::Error("the query is not valid percent-encoded UTF-8");
    }
    pairs.emplace_back(std::move(name), std::move(value));
  }
  return pairs;
}

absl::StatusOr<FormPairs> ParseQuery(std::string_view target) {
  const size_t question = target.find('?');
  if (question == std::string_view::npos) return FormPairs{};
  return ParseForm(target.substr(question + 1));
}

absl::StatusOr<std::string> OneValue(const FormPairs& pairs, std::string_view name) {
  const std::string* found = nullptr;
  for (const auto& [key, value] : pairs) {
    if (key != name) continue;
    if (found != nullptr) return base::Error(std::string(name) + " is given more than once");
    found = &value;
  }
  return found != nullptr ? *found : std::string();
}

}  // namespace jot::serve
