/*
 * Turns the loose input of an add into an Entry in its stored form. Normalize works on local
 * values and fills the Entry only after the last check has passed, so a failure never hands out a
 * half-built one. The test of a kind and the message that refuses it both read kKinds and so
 * cannot drift apart.
 */
#include "journal/entry.h"

#include <string>

#include "absl/strings/str_format.h"
#include "absl/time/time.h"
#include "base/status.h"
#include "base/text.h"
#include "journal/project.h"
#include "journal/tags.h"
#include "journal/timestamp.h"
#include "journal/timezone.h"

namespace jot::journal {
namespace {

std::string KindMessage() {
  std::string message = "kind must be one of ";
  for (size_t i = 0; i < kKinds.size(); ++i) {
    if (i > 0) message += ", ";
    message += kKinds[i];
  }
  return message;
}

// The match is exact: "release" passes, "Release" does not.
bool IsKind(std::string_view kind) {
  for (std::string_view k : kKinds) {
    if (k == kind) return true;
  }
  return false;
}

}  // namespace

absl::Status CheckKind(std::string_view kind) {
  return IsKind(kind) ? absl::OkStatus() : base::Error(KindMessage());
}

absl::StatusOr<Entry> Normalize(std::string_view base, const Input& input) {
  CommandNaming by_path(ProjectNaming::kPath);
  return Normalize(base, input, by_path);
}

absl::StatusOr<Entry> Normalize(std::string_view base, const Input& input, CommandNaming& naming) {
  JOT_RETURN_IF_ERROR(CheckKind(input.kind));

  // Trimmed before the test, so a summary of blanks alone is refused like an empty one.
  const std::string_view summary = base::TrimSpace(input.summary);
  if (summary.empty()) return base::Error("summary is required");

  JOT_ASSIGN_OR_RETURN(const Zone zone, Location(input.timezone));

  // One clock reading, so the stored instant and the zone name taken at it
  // cannot disagree.
  absl::Time occurred = Now();
  if (!input.occurred_at.empty()) {
    absl::StatusOr<absl::Time> parsed = ParseOccurredAt(input.occurred_at);
    if (!parsed.ok()) return base::Wrap("occurred_at must be RFC3339", parsed.status());
    occurred = *parsed;
  }

  std::string project;
  // With neither a project nor a directory to start from there is nothing to
  // resolve, and git must not be asked.
  if (!input.project.empty() || !base.empty()) {
    JOT_ASSIGN_OR_RETURN(project, ResolveProject(naming, input.project, base));
  }

  JOT_ASSIGN_OR_RETURN(std::vector<std::string> tags, NormalizeTags(input.tags));

  Entry entry;
  entry.tags = std::move(tags);
  entry.occurred_at = EntryTimestamp(occurred);
  // The zone's name is taken at the entry's own instant, which may be a given time and not the
  // present.
  entry.timezone = StoredZoneName(zone, occurred);
  entry.project = std::move(project);
  // Kind, details, source_ref and event_key are copied as given. Blanks therefore count: " k " and
  // "k" are two different event keys.
  entry.kind = input.kind;
  entry.summary = std::string(summary);
  entry.details = input.details;
  entry.source_ref = input.source_ref;
  entry.event_key = input.event_key;
  return entry;
}

}  // namespace jot::journal
