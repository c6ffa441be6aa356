#include "journal/tags.h"

#include <algorithm>
#include <cstdint>

#include "base/json_reader.h"
#include "base/json_writer.h"
#include "base/status.h"
#include "base/text.h"

namespace jot::journal {
namespace {

// With many tags, sorting is most of NormalizeTags, and every comparison of
// two strings is a call to memcmp. The first eight bytes of a tag, read as
// one big-endian number with zero bytes after a shorter tag, order most
// pairs with one integer comparison; only tags with equal prefixes are
// compared in full. The order is still exactly byte order: where two
// prefixes first differ, either both tags have a byte there and it decides,
// or the one that ended is a prefix of the other and so sorts first.
uint64_t SortPrefix(const std::string& tag) {
  uint64_t prefix = 0;
  for (size_t i = 0; i < sizeof prefix; ++i) {
    prefix <<= 8;
    if (i < tag.size()) prefix |= static_cast<unsigned char>(tag[i]);
  }
  return prefix;
}

struct SortKey {
  uint64_t prefix;
  size_t index;  // into the tags being sorted
};

}  // namespace

std::string TagFilterValue(std::string_view tag) { return base::SimpleLower(base::TrimSpace(tag)); }

absl::StatusOr<std::vector<std::string>> NormalizeTags(const std::vector<std::string>& tags) {
  std::vector<std::string> kept;
  kept.reserve(tags.size());
  // Every tag is checked, in input order, before anything is reordered: a
  // refused list fails on its first offending tag.
  for (const std::string& raw : tags) {
    std::string tag = TagFilterValue(raw);
    if (tag.empty()) continue;
    // Tags are joined with commas and one per line in places people read
    // them, so neither may hide inside one.
    if (tag.find_first_of(",\n\r") != std::string::npos) {
      return base::Error("tags cannot contain commas or newlines");
    }
    kept.push_back(std::move(tag));
  }

  // Duplicates are dropped after sorting, as equal neighbours: looking each
  // tag up in the list kept so far would make a long list quadratic. Equal
  // tags are equal bytes, so which copy survives cannot show.
  std::vector<SortKey> order;
  order.reserve(kept.size());
  for (size_t i = 0; i < kept.size(); ++i) order.push_back({SortPrefix(kept[i]), i});
  // std::string compares as unsigned bytes (char_traits<char>::compare uses
  // memcmp semantics), which for UTF-8 is code point order.
  std::sort(order.begin(), order.end(), [&kept](const SortKey& a, const SortKey& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return kept[a.index] < kept[b.index];
  });
  std::vector<std::string> out;
  out.reserve(order.size());
  for (const SortKey& key : order) {
    std::string& tag = kept[key.index];
    if (out.empty() || out.back() != tag) out.push_back(std::move(tag));
  }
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

}  // namespace jot::journal
