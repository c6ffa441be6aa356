#include "journal/tags.h"

#include <algorithm>

#include "base/json_reader.h"
#include "base/json_writer.h"
#include "base/random.h"
#include "base/status.h"
#include "base/text.h"

namespace jot::journal {
namespace {

constexpr char kIdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr size_t kIdLength = 26;

}  // namespace

std::string TagFilterValue(std::string_view tag) { return base::SimpleLower(base::TrimSpace(tag)); }

absl::StatusOr<std::vector<std::string>> NormalizeTags(const std::vector<std::string>& tags) {
  std::vector<std::string> out;
  for (const std::string& raw : tags) {
    std::string tag = TagFilterValue(raw);
    if (tag.empty()) continue;
    // Tags are joined with commas and one per line in places people read
    // them, so neither may hide inside one.
    if (tag.find_first_of(",\n\r") != std::string::npos) {
      return base::Error("tags cannot contain commas or newlines");
    }
    if (std::find(out.begin(), out.end(), tag) == out.end()) out.push_back(std::move(tag));
  }
  // std::string compares as unsigned bytes (char_traits<char>::compare uses
  // memcmp semantics), which for UTF-8 is code point order.
  std::sort(out.begin(), out.end());
  return out;
}

std::string TagListText(const std::vector<std::string>& tags) {
  std::string text;
  base::AppendJsonStringArray(&text, tags);
  return text;
}

absl::StatusOr<std::vector<std::string>> ParseTagListText(std::string_view text) {
  return base::ParseStringArray(text);
}

absl::Status ParseTagListTextInto(std::string_view text, std::vector<std::string>* tags) {
  return base::ParseStringArrayInto(text, tags);
}

absl::StatusOr<std::string> NewId() {
  unsigned char bytes[kIdLength];
  // A weaker ID could collide with a stored one, so there is no fallback.
  if (absl::Status s = base::SecureRandomBytes(bytes, sizeof bytes); !s.ok()) {
    return base::Wrap("generate id", s);
  }
  std::string id(kIdLength, '\0');
  for (size_t i = 0; i < kIdLength; ++i) id[i] = kIdAlphabet[bytes[i] & 0x1f];
  return id;
}

}  // namespace jot::journal
