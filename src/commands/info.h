// What a caller is told about the journal it works on (`jotline info`, the
// MCP journal_info tool), and the warning about a directory that projects
// would be inferred from but should not be.
#ifndef JOTLINE_COMMANDS_INFO_H_
#define JOTLINE_COMMANDS_INFO_H_

#include <string>

namespace jot::commands {

// Why `root` (absolute) is a poor directory to infer projects from: it is
// the file system's root, or it is not a directory the effective user owns
// (entries added there would mix with everybody else's). Empty when it is a
// good one.
std::string ProjectRootWarning(const std::string& root);

}  // namespace jot::commands

#endif  // JOTLINE_COMMANDS_INFO_H_
