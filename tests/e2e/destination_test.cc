// The files that report --output and backup --output put into place: only a
// regular file is ever replaced. Devices, FIFOs, sockets, directories, links
// to them and dangling links are refused and left exactly as they were.
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace jot::testing {
namespace {

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  ::closedir(d);
  return names;
}

// What a path names, without following a link at its end.
struct Seen {
  bool exists = false;
  mode_t mode = 0;
  ino_t ino = 0;
  dev_t rdev = 0;
  std::string link;  // the target text of a symbolic link

  bool operator==(const Seen&) const = default;
};

Seen Look(const std::string& path) {
  Seen seen;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return seen;
  seen.exists = true;
  seen.mode = st.st_mode;
  seen.ino = st.st_ino;
  seen.rdev = st.st_rdev;
  if (S_ISLNK(st.st_mode)) {
    char target[4096];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    if (n > 0) seen.link.assign(target, static_cast<size_t>(n));
  }
  return seen;
}

bool MakeSocket(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  path.copy(addr.sun_path, path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return bound;
}

class DestinationTest : public JotlineTest {
 protected:
  // The destinations, all in dest/ (relative to cwd()): each kind once
  // itself and once behind a symbolic link, a link to the machine's
  // /dev/null, and a dangling link. A device node of our own needs root.
  std::vector<std::string> MakeDestinations() {
    const std::string dir = cwd() + "/dest";
    EXPECT_EQ(::mkdir(dir.c_str(), 0755), 0);
    std::vector<std::string> names;
    if (::geteuid() == 0) {
      EXPECT_EQ(::mknod((dir + "/device").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
      names.push_back("device");
    }
    EXPECT_EQ(::mkfifo((dir + "/fifo").c_str(), 0644), 0);
    EXPECT_TRUE(MakeSocket(dir + "/socket"));
    EXPECT_EQ(::mkdir((dir + "/directory").c_str(), 0755), 0);
    names.insert(names.end(), {"fifo", "socket", "directory"});
    for (const std::string& name : std::vector<std::string>(names)) {
      EXPECT_EQ(::symlink(name.c_str(), (dir + "/link-to-" + name).c_str()), 0);
      names.push_back("link-to-" + name);
    }
    EXPECT_EQ(::symlink("/dev/null", (dir + "/link-to-dev-null").c_str()), 0);
    EXPECT_EQ(::symlink("nowhere", (dir + "/dangling").c_str()), 0);
    names.insert(names.end(), {"link-to-dev-null", "dangling"});
    return names;
  }
};

TEST_F(DestinationTest, OnlyARegularFileIsReplaced) {
  MustCreate({"add"}, R"({"kind":"milestone","summary":"Something to show"})");
  const std::vector<std::string> names = MakeDestinations();
  const std::set<std::string> before = Names(cwd() + "/dest");
  const struct {
    std::string command;
    std::string message;
  } commands[] = {
      {"report", "report destination must be a regular file"},
      {"backup", "backup destination must not exist"},
  };
  for (const auto& command : commands) {
    for (const std::string& name : names) {
      SCOPED_TRACE(command.command + " --output " + name);
      const std::string path = "dest/" + name;
      const Seen seen = Look(cwd() + "/" + path);
      ASSERT_TRUE(seen.exists);
      ExpectFailure(Jot({command.command, "--output", path}), command.message);
      EXPECT_TRUE(Look(cwd() + "/" + path) == seen);
    }
  }
  // Nothing left behind, nothing created where a link points.
  EXPECT_EQ(Names(cwd() + "/dest"), before);
  EXPECT_EQ(Names(cwd() + "/dest/directory"), std::set<std::string>{});
  EXPECT_EQ(Names(cwd()), std::set<std::string>{"dest"});
}

// A link to a regular file is written through: the file gets the page, the
// link stays as it was.
TEST_F(DestinationTest, AReportThroughALinkReplacesTheFileItLeadsTo) {
  MustCreate({"add"}, R"({"kind":"milestone","summary":"Through the link"})");
  ::mkdir((cwd() + "/pages").c_str(), 0755);
  WriteFile(cwd() + "/pages/page.html", "an older page");
  ASSERT_EQ(::symlink("pages/page.html", (cwd() + "/current.html").c_str()), 0);
  const Seen link = Look(cwd() + "/current.html");
  const CommandResult r = Jot({"report", "--output", "current.html"});
  ExpectOk(r);
  EXPECT_EQ(r.out, "{\"path\":\"current.html\",\"status\":\"written\"}\n");
  EXPECT_TRUE(Look(cwd() + "/current.html") == link);
  EXPECT_NE(ReadFile(cwd() + "/pages/page.html").find("Through the link"), std::string::npos);
  EXPECT_EQ(Names(cwd() + "/pages"), std::set<std::string>{"page.html"});
  EXPECT_EQ(Names(cwd()), (std::set<std::string>{"current.html", "pages"}));
}

}  // namespace
}  // namespace jot::testing
