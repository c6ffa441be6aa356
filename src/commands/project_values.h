// How a core reads the project values of its call: as places on this
// machine, or as stored project text for a caller on another machine
// (CoreContext::projects_as_names). The one place a core's context becomes
// the journal's ProjectValues.
#ifndef JOTLINE_COMMANDS_PROJECT_VALUES_H_
#define JOTLINE_COMMANDS_PROJECT_VALUES_H_

#include "commands/commands.h"
#include "journal/project_naming.h"

namespace jot::commands {

inline journal::ProjectValues ProjectValuesOf(const CoreContext& context) {
  return context.projects_as_names ? journal::ProjectValues::kNames
                                   : journal::ProjectValues::kPlaces;
}

}  // namespace jot::commands

#endif  // JOTLINE_COMMANDS_PROJECT_VALUES_H_
