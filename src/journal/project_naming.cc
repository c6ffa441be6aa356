#include "journal/project_naming.h"

#include <string>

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
  return ParseProjectNaming(*stored);
}

absl::Status WriteProjectNaming(Store& store, ProjectNaming naming) {
  return store.WriteSetting(kProjectNamingSetting, ProjectNamingText(naming));
}

}  // namespace jot::journal
