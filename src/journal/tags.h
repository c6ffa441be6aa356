// Tags and the other small pieces entries and todos share: the tag rule, the
// text form of a tag list in the database, and record IDs.
#ifndef JOTLINE_JOURNAL_TAGS_H_
#define JOTLINE_JOURNAL_TAGS_H_

#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"

namespace jot::journal {

// Trims each tag (Unicode White_Space), lower-cases it code point by code
// point (simple mapping; bad UTF-8 bytes become U+FFFD), drops empty ones,
// rejects commas and inner line breaks ("tags cannot contain commas or
// newlines"), removes duplicates and sorts byte-wise. Never returns an
// absent list: no tags give an empty vector.
absl::StatusOr<std::vector<std::string>> NormalizeTags(const std::vector<std::string>& tags);

// The first two steps of NormalizeTags for one tag: the form a tag filter is
// compared in.
std::string TagFilterValue(std::string_view tag);

// The tag-list text stored in the tags column: a compact JSON array, "[]"
// when empty.
std::string TagListText(const std::vector<std::string>& tags);

// Reads tag-list text back; fails with the JSON reader's error when the text
// is not one JSON array of strings.
absl::StatusOr<std::vector<std::string>> ParseTagListText(std::string_view text);
// The same into `tags`, reusing the strings it holds.
absl::Status ParseTagListTextInto(std::string_view text, std::vector<std::string>* tags);

}  // namespace jot::journal

#endif  // JOTLINE_JOURNAL_TAGS_H_
