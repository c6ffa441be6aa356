#include "journal/repository_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace jot::journal {
namespace {

struct Case {
  const char* text;
  std::optional<std::string> want;
};

TEST(RepositoryNameOfRemoteTest, SpellingsOfOneRemoteGiveOneName) {
  const std::string webapp = "github.com/acme/webapp";
  const Case cases[] = {
      {"git@github.com:acme/webapp.git", webapp},
      {"github.com:acme/webapp", webapp},
      {"git@github.com:/acme/webapp.git", webapp},
      {"ssh://git@github.com:22/acme/webapp", webapp},
      {"ssh://github.com/acme/webapp.git/", webapp},
      {"https://github.com/acme/webapp.git", webapp},
      {"https://alice:TOKEN@GitHub.com/acme/webapp/", webapp},
      {"https://ghp_secret@github.com/acme/webapp", webapp},
      {"HTTPS://github.com/acme/webapp?ref=main#readme", webapp},
      {"http://github.com//acme///webapp.git//", webapp},
      {"git://github.com/acme/webapp.git", webapp},
      {"git+ssh://git@github.com/acme/webapp.git", webapp},
      {"ssh+git://git@github.com/acme/webapp", webapp},
      // The path keeps its case; only the host is folded.
      {"https://github.com/Acme/WebApp.git", "github.com/Acme/WebApp"},
      {"https://gitlab.example.com/group/sub/project.git", "gitlab.example.com/group/sub/project"},
      {"ssh://git@[::1]:2222/srv/repo.git", "[::1]/srv/repo"},
      {"git@[fe80::1%25eth0]:repo.git", "[fe80::1%25eth0]/repo"},
      {"alice@host:~/code/repo.git", "host/~/code/repo"},
      {"ssh://host/~alice/repo", "host/~alice/repo"},
      {"https://host/repo/.git", "host/repo"},
      // Local repositories: the absolute path, cleaned.
      {"file:///srv/git/webapp.git", "/srv/git/webapp"},
      {"file://localhost/srv/git/webapp.git/", "/srv/git/webapp"},
      {"/srv/git/webapp.git", "/srv/git/webapp"},
      {"//srv//git/webapp/", "/srv/git/webapp"},
      {"/home/u/project/.git", "/home/u/project"},
      // Not a remote of these forms: the caller keeps the directory path.
      {"", std::nullopt},
      {"../webapp.git", std::nullopt},
      {"webapp", std::nullopt},
      {"sub/dir:x", std::nullopt},
      {"ext::ssh -i key host %S repo", std::nullopt},
      {"fd::17", std::nullopt},
      {"ftp://host/repo", std::nullopt},
      {"file://otherhost/srv/repo", std::nullopt},
      {"file:///", std::nullopt},
      {"/", std::nullopt},
      {"/srv/../etc/repo", std::nullopt},
      {"https://github.com/acme/./webapp", std::nullopt},
      {"https://github.com/", std::nullopt},
      {"https://github.com", std::nullopt},
      {"https:///acme/webapp", std::nullopt},
      {"https://github.com:http/acme/webapp", std::nullopt},
      {"https://gith<b>.com/acme/webapp", std::nullopt},
      {"git@github.com:", std::nullopt},
      {"git@[::1:repo", std::nullopt},
      {"alice:TOKEN@github.com:acme/webapp", std::nullopt},
      {"https://github.com/acme/web app", "github.com/acme/web app"},
      {"https://git hub.com/acme/webapp", std::nullopt},
      {"https://github.com/acme/webapp\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(RepositoryNameOfRemote(c.text), c.want);
  }
}

TEST(RepositoryNameOfRemoteTest, CredentialsAreNeverPartOfTheName) {
  for (const char* url : {"https://alice:TOKEN@github.com/acme/webapp", "ssh://TOKEN@host/x/y",
                          "TOKEN@host:x/y", "https://a:TOKEN@[::1]:8443/x/y?TOKEN#TOKEN"}) {
    SCOPED_TRACE(url);
    const std::optional<std::string> name = RepositoryNameOfRemote(url);
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(name->find("TOKEN"), std::string::npos) << *name;
  }
}

TEST(RepositoryNameOfTest, GivenNamesAreNormalisedLikeRemotes) {
  const Case cases[] = {
      {"github.com/acme/webapp", "github.com/acme/webapp"},
      {"GitHub.com/acme/webapp.git", "github.com/acme/webapp"},
      {"github.com/acme/webapp/", "github.com/acme/webapp"},
      {"github.com/Acme/WebApp", "github.com/Acme/WebApp"},
      {"gitlab.example.com/group/sub/project", "gitlab.example.com/group/sub/project"},
      {"localhost/team/notes", "localhost/team/notes"},
      {"my-host.example/x", "my-host.example/x"},
      {"example.com/ü/ñ", "example.com/ü/ñ"},
      // Not of the form: today's reading of the value stays.
      {"", std::nullopt},
      {"webapp", std::nullopt},
      {"acme/webapp", std::nullopt},
      {"github.com", std::nullopt},
      {"github.com/", std::nullopt},
      {"/github.com/acme/webapp", std::nullopt},
      {"https://github.com/acme/webapp", std::nullopt},
      {"git@github.com:acme/webapp", std::nullopt},
      {"alice@github.com/acme/webapp", std::nullopt},
      {"github.com:22/acme/webapp", std::nullopt},
      {"github.com//webapp", std::nullopt},
      {"github.com/acme/../webapp", std::nullopt},
      {"github.com/./webapp", std::nullopt},
      {"github.com/acme/.git", "github.com/acme"},
      {"github.com/.git", std::nullopt},
      {".github.com/x", std::nullopt},
      {"github..com/x", std::nullopt},
      {"-github.com/x", std::nullopt},
      {"git_hub.com/x", std::nullopt},
      {"github.com/acme\\webapp", std::nullopt},
      {"github.com/acme/web\tapp", std::nullopt},
      {"github.com/acme/web app", "github.com/acme/web app"},
      {"git hub.com/acme/webapp", std::nullopt},
      {"../github.com/x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(RepositoryNameOf(c.text), c.want);
  }
}

TEST(RepositoryNameOfTest, AGivenNameMatchesTheNameOfItsRemote) {
  for (const char* url : {"https://GitHub.com/acme/webapp.git", "git@github.com:acme/webapp"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(RepositoryNameOfRemote(url), RepositoryNameOf("GitHub.com/acme/webapp.git"));
  }
}

TEST(RepositoryNameOfConfiguredRemoteTest, RewritesNameOnlyWhatHasNoHostName) {
  const std::string webapp = "github.com/acme/webapp";
  const std::vector<UrlRewrite> rules = {
      {"/srv/mirror/webapp.git", "git@github.com:acme/webapp.git"},
      {"https://github.com/", "gh:"},
      {"git@github.com:", "corp:"},
      {"https://example.com/", "corp:x"},
      {"https://github.com/acme/", "/srv/git/"},
      {"/srv/other/", "/srv/elsewhere/"},
      {"https://github.com/acme/", "lab:"},
  };
  const struct {
    const char* url;
    std::optional<std::string> want;
  } cases[] = {
      // A host name as configured stands, whatever the fetches are sent to.
      {"git@github.com:acme/webapp.git", webapp},
      {"https://github.com/acme/webapp", webapp},
      // An alias, a host without a dot: the URL git reaches.
      {"gh:acme/webapp", webapp},
      {"corp:acme/webapp.git", webapp},
      {"corp:x/y", "example.com/y"},
      {"lab:webapp", webapp},
      {"nodot:acme/webapp", "nodot/acme/webapp"},
      {"relative/path", std::nullopt},
      // A local path keeps its path unless the rewrite has a host name.
      {"/srv/git/webapp.git", webapp},
      {"/srv/elsewhere/webapp", "/srv/elsewhere/webapp"},
      {"file:///srv/mirror/webapp", "/srv/mirror/webapp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(RepositoryNameOfConfiguredRemote(c.url, rules), c.want);
  }
}

TEST(RewrittenUrlTest, TheLongestPrefixWinsAndTiesGoToTheFirstBase) {
  const std::vector<UrlRewrite> rules = {
      {"https://a.example/", "x:"},    {"https://b.example/", "x:long/"},
      {"https://c.example/", "same:"}, {"https://d.example/", "same:"},
      {"https://a.example/", "same:"},
  };
  const struct {
    const char* url;
    const char* want;
  } cases[] = {
      {"x:repo", "https://a.example/repo"},
      {"x:long/repo", "https://b.example/repo"},
      // a.example's rules come first in git's order, by their first rule.
      {"same:repo", "https://a.example/repo"},
      {"untouched:repo", "untouched:repo"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(RewrittenUrl(c.url, rules), c.want);
  }
}

}  // namespace
}  // namespace jot::journal
