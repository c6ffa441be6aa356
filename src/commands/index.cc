// The index command: builds the search index of a journal that lacks it (a
// large journal made before the index existed), or with --rebuild makes it
// anew whatever the journal holds of it, in one transaction.
#include <string>

#include "absl/strings/str_cat.h"
#include "base/status.h"
#include "commands/commands.h"

namespace jot::commands {

absl::StatusOr<CommandResult> IndexCore(CoreContext& context, const CommandArgs& args) {
  // A progress line only for a person watching; agents read the result.
  auto progress = [&](int64_t done, int64_t total) {
    (void)context.progress.Write(absl::StrCat("\rindex: ", done, " of ", total, " entries"));
  };
  const std::function<void(int64_t, int64_t)> report =
      context.show_progress ? std::function<void(int64_t, int64_t)>(progress) : nullptr;
  absl::StatusOr<journal::SearchIndexBuild> build = args.journal.rebuild
                                                        ? context.store.RebuildSearchIndex(report)
                                                        : context.store.BuildSearchIndex(report);
  if (context.show_progress) (void)context.progress.Write("\n");
  JOT_RETURN_IF_ERROR(build.status());
  CommandResult result;
  // Members in sorted order, as in every status object.
  const char* status = "built";
  if (build->outcome == journal::SearchIndexBuild::Outcome::kPresent) status = "present";
  if (build->outcome == journal::SearchIndexBuild::Outcome::kDamaged) status = "damaged";
  result.json = absl::StrCat("{\"entries\":", build->entries, ",\"status\":\"", status, "\"}");
  return result;
}

}  // namespace jot::commands
