// How a journal names its projects, chosen once for the whole journal and
// kept in it, so every machine that opens the journal agrees: by the
// project's directory path (the default; what every journal did before the
// choice existed) or by the normalised name of its repository's remote
// (`github.com/acme/webapp`), which every clone on every machine shares.
#ifndef JOTLINE_JOURNAL_PROJECT_NAMING_H_
#define JOTLINE_JOURNAL_PROJECT_NAMING_H_

#include <array>
#include <optional>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "journal/store.h"

namespace jot::journal {

enum class ProjectNaming { kPath, kRepository };

// Each naming with its text, as `jotline projects` prints and takes it.
inline constexpr std::array<std::pair<ProjectNaming, std::string_view>, 2> kProjectNamings = {{
    {ProjectNaming::kPath, "path"},
    {ProjectNaming::kRepository, "repository"},
}};

// The journal setting that holds the choice.
inline constexpr std::string_view kProjectNamingSetting = "projects";

// The text of `naming`.
std::string_view ProjectNamingText(ProjectNaming naming);

// The naming spelled `text` exactly, or an error naming the choices.
absl::StatusOr<ProjectNaming> ParseProjectNaming(std::string_view text);

// The journal's naming: kPath when it was never set. A stored value of no
// naming (written by a later version) fails with a message naming the
// setting and the value.
absl::StatusOr<ProjectNaming> ReadProjectNaming(Store& store);

// Stores the journal's naming.
absl::Status WriteProjectNaming(Store& store, ProjectNaming naming);

// How a command reads the project values its caller gives (a flag, an
// input member, a filter's value).
enum class ProjectValues {
  // Places on this machine: a directory (a relative one read against the
  // working directory, "." the project it stands for) or a repository's
  // name, resolved by the journal's naming (journal/project.h).
  kPlaces,
  // Stored project text, taken exactly as given and never resolved: the
  // values of a caller on another machine, whose directories are not ours
  // to look at (journal/project.h, ProjectName).
  kNames,
};

// The naming one command resolves its projects by: read from the journal
// when first asked and kept for the rest of the command, so that a command
// that resolves no project reads nothing; or a naming fixed from the start.
// It also carries how the command reads its project values.
class CommandNaming {
 public:
  explicit CommandNaming(Store& store, ProjectValues values = ProjectValues::kPlaces)
      : store_(&store), values_(values) {}
  explicit CommandNaming(ProjectNaming naming) : naming_(naming) {}

  // The naming, or ReadProjectNaming's error (asked again next time).
  absl::StatusOr<ProjectNaming> Get();

  ProjectValues values() const { return values_; }

 private:
  Store* store_ = nullptr;
  std::optional<ProjectNaming> naming_;
  ProjectValues values_ = ProjectValues::kPlaces;
};

}  // namespace jot::journal

#endif  // JOTLINE_JOURNAL_PROJECT_NAMING_H_
