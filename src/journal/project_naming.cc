#include "journal/project_naming.h"

#include <string>

#include "base/quote.h"
#include "base/status.h"

namespace jot::journal {

std::string_view ProjectNamingText(ProjectNaming naming) {
  for (const auto& [value, text] : kProjectNamings) {
    if (value == naming) return text;
  }
  return "path";
}

absl::StatusOr<ProjectNaming> ParseProjectNaming(std::string_view text) {
  for (const auto& [value, name] : kProjectNamings) {
    if (name == text) return value;
  }
  return base::Error("projects must be named by path or repository");
}

absl::StatusOr<ProjectNaming> ReadProjectNaming(Store& store) {
  JOT_ASSIGN_OR_RETURN(const std::optional<std::string> stored,
                       store.ReadSetting(kProjectNamingSetting));
  if (!stored.has_value()) return ProjectNaming::kPath;
  absl::StatusOr<ProjectNaming> naming = ParseProjectNaming(*stored);
  // A value only a later version knows: guessing would name this run's
  // projects unlike everyone else's.
  if (!naming.ok()) {
    return base::Error("journal setting " + std::string(kProjectNamingSetting) + " holds " +
                       base::Quote(*stored) +
                       ", which this jotline does not know (it knows path and repository)");
  }
  return naming;
}

absl::StatusOr<ProjectNaming> CommandNaming::Get() {
  if (!naming_.has_value()) {
    JOT_ASSIGN_OR_RETURN(naming_, ReadProjectNaming(*store_));
  }
  return *naming_;
}

absl::Status WriteProjectNaming(Store& store, ProjectNaming naming) {
  return store.WriteSetting(kProjectNamingSetting, ProjectNamingText(naming));
}

}  // namespace jot::journal
