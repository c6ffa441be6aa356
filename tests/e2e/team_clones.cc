#include "e2e/team_clones.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/test_support.h"

namespace jot::testing {
namespace {

std::string RealPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  EXPECT_NE(real, nullptr) << path << ": " << std::strerror(errno);
  std::string out = real != nullptr ? real : path;
  std::free(real);
  return out;
}

}  // namespace

std::vector<std::string> TeamClones::Dirs() const {
  std::vector<std::string> dirs;
  for (const Machine& m : clones) dirs.push_back(m.dir);
  return dirs;
}

TeamClones MakeTeamClones(const std::string& root, const GitRunner& git) {
  TeamClones team;
  const auto failed = [] { return ::testing::Test::HasFatalFailure(); };

  const std::string seed = root + "/seed";
  MakeDirs(seed);
  git({"init", "-q", "-b", "main"}, seed);
  if (failed()) return team;
  WriteFile(seed + "/README", "webapp\n");
  git({"add", "README"}, seed);
  git({"commit", "-q", "-m", "init"}, seed);
  team.upstream = root + "/upstream.git";
  git({"clone", "-q", "--bare", seed, team.upstream}, root);
  if (failed()) return team;

  // Each machine's clone, its origin, and where its commands run.
  const std::string token_origin =
      std::string("https://") + kRemoteUser + ":" + kRemoteToken + "@github.com/acme/webapp.git";
  struct Plan {
    const char* label;
    std::string clone;  // relative to root
    std::string origin;
  };
  const Plan plans[] = {
      {"machine-a", "machine-a/webapp", "git@github.com:acme/webapp.git"},
      {"machine-b", "machine-b/src/webapp", token_origin},
      {"machine-c", "machine-c/disk/webapp", "ssh://git@github.com:22/acme/webapp"},
  };
  for (const Plan& plan : plans) {
    const std::string clone = root + "/" + plan.clone;
    MakeDirs(clone);
    git({"clone", "-q", team.upstream, clone}, root);
    git({"remote", "set-url", "origin", plan.origin}, clone);
    git({"config", "url." + team.upstream + ".insteadOf", plan.origin}, clone);
    // The rewritten origin still reaches the upstream.
    git({"fetch", "-q", "origin"}, clone);
    if (failed()) return team;
    team.clones.push_back({plan.label, clone, plan.origin, RealPath(clone)});
  }

  // machine-b works in a linked worktree beside its clone.
  TeamClones::Machine& b = team.clones[1];
  b.dir = root + "/machine-b/feature";
  git({"worktree", "add", "-q", "-b", "feature", b.dir}, root + "/machine-b/src/webapp");
  if (failed()) return team;

  // machine-c reaches its clone through a link, from a subdirectory.
  TeamClones::Machine& c = team.clones[2];
  MakeDirs(root + "/machine-c/disk/webapp/src");
  const std::string link = root + "/machine-c/home";
  EXPECT_EQ(::symlink("disk", link.c_str()), 0) << link << ": " << std::strerror(errno);
  c.dir = link + "/webapp/src";

  team.elsewhere = root + "/machine-d/notes";
  MakeDirs(team.elsewhere);
  return team;
}

}  // namespace jot::testing
