// Journal entries: the stored record, the loose input an add reads, the six
// kinds, and normalisation of an input into the canonical stored shape.
#ifndef JOTLINE_JOURNAL_ENTRY_H_
#define JOTLINE_JOURNAL_ENTRY_H_

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "journal/project_naming.h"
#include "journal/records.h"

namespace jot::journal {

// The object `add` reads; absent members leave fields empty.
struct Input {
  std::vector<std::string> tags;
  std::string occurred_at;
  std::string timezone;
  std::string project;
  std::string kind;
  std::string summary;
  std::string details;
  std::string source_ref;
  std::string event_key;
};

inline constexpr std::array<std::string_view, 6> kKinds = {"milestone", "release",  "deployment",
                                                           "migration", "decision", "blocker"};

// Fails with "kind must be one of milestone, ..." unless `kind` is one of
// kKinds.
absl::Status CheckKind(std::string_view kind);

// Checks and converts an input in a fixed order, stopping at the first
// failure: kind, summary, zone, occurred time, project (resolved against
// `base`, inferred when the input has none and `base` is not empty), tags.
// The returned entry has no ID yet. The project is named as `naming` says
// (see ResolveProject), which is asked only when there is a project to
// resolve; without it, by path.
absl::StatusOr<Entry> Normalize(std::string_view base, const Input& input, CommandNaming& naming);
absl::StatusOr<Entry> Normalize(std::string_view base, const Input& input);

}  // namespace jot::journal

#endif  // JOTLINE_JOURNAL_ENTRY_H_
