// Three clones of one repository standing in for three machines of a team,
// and a fourth machine with no clone at all, for tests of a journal that
// names its projects by repository. Each clone spells its origin its own
// way, all of them the same repository: what every clone must agree on is
// kTeamProject. Every origin is also rewritten to the local bare upstream
// with `url.<upstream>.insteadOf`, so git itself still reaches it; nothing
// is ever fetched over a network.
#ifndef JOTLINE_TESTS_E2E_TEAM_CLONES_H_
#define JOTLINE_TESTS_E2E_TEAM_CLONES_H_

#include <functional>
#include <string>
#include <vector>

namespace jot::testing {

// The name every clone's origin normalises to.
inline constexpr char kTeamProject[] = "github.com/acme/webapp";
// The user and the secret in one clone's origin, which must never show.
inline constexpr char kRemoteUser[] = "alice";
inline constexpr char kRemoteToken[] = "s3cr3tTOKEN";

struct TeamClones {
  struct Machine {
    std::string label;   // "machine-a", ... for messages
    std::string dir;     // where its commands run
    std::string origin;  // its clone's origin as configured
    std::string root;    // the project its path naming gives: the main clone's real root
  };
  std::string upstream;         // the bare repository the clones came from
  std::vector<Machine> clones;  // three: see MakeTeamClones
  std::string elsewhere;        // a directory outside any repository
  std::vector<std::string> Dirs() const;
};

// Runs git with `args` in `dir`, failing the test on error.
using GitRunner = std::function<void(const std::vector<std::string>& args, const std::string& dir)>;

// Makes under `root` (an existing directory outside any repository) an
// upstream with one commit and three machines:
//   machine-a  a plain clone; origin in scp form
//   machine-b  a linked worktree of a clone; origin https with user and token
//   machine-c  a subdirectory of a clone reached through a symbolic link;
//              origin an ssh URL with a port
// Check HasFatalFailure() afterwards: a failed git step stops here.
TeamClones MakeTeamClones(const std::string& root, const GitRunner& git);

}  // namespace jot::testing

#endif  // JOTLINE_TESTS_E2E_TEAM_CLONES_H_
