// `jotline info`: the journal's backend and name, the project the working
// directory stands for (the one an add without a project is stored under),
// how the journal names projects and the program's version, as one JSON
// object with sorted members.
#include "commands/info.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/json_writer.h"
#include "base/quote.h"
#include "base/status.h"
#include "commands/commands.h"
#include "commands/project_values.h"
#include "journal/project.h"
#include "journal/project_naming.h"

namespace jot::commands {

std::string ProjectRootWarning(const std::string& root) {
  const std::string advice =
      ": entries and todos added without a project would belong to it; work from the "
      "project's directory (jotline mcp also takes --project-root)";
  if (root == "/") return "project root / is the root of the file system" + advice;
  struct stat info = {};
  if (::stat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    return "project root " + base::Quote(root) + " is not a directory you own" + advice;
  }
  return "";
}

absl::StatusOr<CommandResult> InfoCore(CoreContext& context, const CommandArgs& args) {
  JOT_ASSIGN_OR_RETURN(const journal::ProjectNaming naming,
                       journal::ReadProjectNaming(context.store));
  const bool names = ProjectValuesOf(context) == journal::ProjectValues::kNames;
  // The project an add without one is stored under: by the journal's
  // naming from the working directory; for a caller on another machine, the
  // name its calls default to, which its front end hands over as the
  // call's project (the command line's info has no --project), none when
  // empty. Such a caller has no directory to be warned about.
  std::string project;
  if (names) {
    JOT_ASSIGN_OR_RETURN(project, journal::ProjectName(args.journal.project));
  } else {
    JOT_ASSIGN_OR_RETURN(project, journal::ResolveProject(naming, "", context.working_directory));
  }
  CommandResult result;
  base::JsonObjectWriter writer(&result.json);
  writer.String("backend", context.store.Backend());
  writer.String("journal", context.store.DisplayName());
  if (names) {
    writer.StringIfNotEmpty("project", project);
  } else {
    writer.String("project", project);
  }
  writer.String("projects", journal::ProjectNamingText(naming));
  writer.String("version", JOTLINE_VERSION);
  if (!names) writer.StringIfNotEmpty("warning", ProjectRootWarning(context.working_directory));
  writer.Finish();
  return result;
}

}  // namespace jot::commands
