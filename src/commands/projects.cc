// The projects command: how the journal names its projects, by directory
// path or by repository, read or, with --by, set for every machine that
// shares the journal. Setting the naming the journal has already writes
// nothing, so a journal left at path stays as it is.
#include <optional>
#include <string>

#include "base/json_writer.h"
#include "base/status.h"
#include "commands/commands.h"
#include "journal/project_naming.h"

namespace jot::commands {

absl::StatusOr<CommandResult> ProjectsCore(CoreContext& context, const CommandArgs& args) {
  journal::ProjectNaming naming;
  if (args.Given("by")) {
    JOT_ASSIGN_OR_RETURN(naming, journal::ParseProjectNaming(args.journal.by));
    // Read as stored, not as a naming: --by also replaces a value this
    // version does not know.
    JOT_ASSIGN_OR_RETURN(const std::optional<std::string> stored,
                         context.store.ReadSetting(journal::kProjectNamingSetting));
    const bool unchanged = stored.has_value() ? *stored == journal::ProjectNamingText(naming)
                                              : naming == journal::ProjectNaming::kPath;
    if (!unchanged) JOT_RETURN_IF_ERROR(journal::WriteProjectNaming(context.store, naming));
  } else {
    JOT_ASSIGN_OR_RETURN(naming, journal::ReadProjectNaming(context.store));
  }
  CommandResult result;
  result.json =
      base::JsonStringMap({{"projects", std::string(journal::ProjectNamingText(naming))}});
  return result;
}

}  // namespace jot::commands
