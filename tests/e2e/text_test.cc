// Lines for a person (--format text) and lookups by event key, end to end: the
// listing and the one-record views in the chosen zone, colour only on a
// terminal and not under NO_COLOR, JSON bytes the same with the new flags
// at their defaults, and --event-key with and without a project.
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json_reader.h"
#include "e2e/harness.h"

namespace jot::testing {
namespace {

// Collects the "id" of each element in the order printed. An element without an id gives an empty
// string, so the size still equals the number of rows.
std::vector<std::string> Ids(const std::string& json_array) {
  base::JsonReader reader(json_array);
  auto value = reader.Next();
  EXPECT_TRUE(value.ok()) << json_array;
  std::vector<std::string> ids;
  // EXPECT_TRUE only records the failure, and ASSERT_TRUE cannot be used in a function that
  // returns a value, so this check keeps the loop from reading a value that is not there.
  if (!value.ok()) return ids;
  for (const base::JsonValue& item : value->items) {
    const base::JsonValue* id = item.LastMember("id");
    ids.push_back(id != nullptr ? id->text : "");
  }
  return ids;
}

// A pseudo-terminal in raw mode (no newline translation) whose slave end a
// child gets as its standard output.
class Pty {
 public:
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The slave can be opened only after grantpt and then unlockpt have succeeded. On failure
    // slave_ stays -1 and the constructor returns normally, so the destructor still runs and
    // closes the master.
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
      ADD_FAILURE() << "pty: " << std::strerror(errno);
      return;
    }
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
      ADD_FAILURE() << "pty slave: " << std::strerror(errno);
      return;
    }
    termios mode;
    // With output processing left on, each "\n" the child writes would be read back as "\r\n" and
    // the exact comparisons would fail.
    if (::tcgetattr(slave_, &mode) == 0) {
      ::cfmakeraw(&mode);
      ::tcsetattr(slave_, TCSANOW, &mode);
    }
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~Pty() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  // A copy would close the same two descriptors a second time.
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  // The descriptor still belongs to this object, so the Pty must outlive the command that writes
  // to it. It is -1 if the setup failed.
  int slave() const { return slave_; }

  // What the child wrote, once it has exited.
  std::string Drain() {
    std::string out;
    char buffer[4096];
    // The master does not block, so once the buffered bytes are used up read returns -1 and the
    // loop ends. A blocking read would hang here, because this object keeps the slave open and no
    // end of file arrives.
    while (true) {
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

class TextTest : public JotlineTest {
 protected:
  // Kolkata is 5:30 ahead of UTC all year, so 08:35Z must show as 14:05. The half hour also
  // exposes code that handles whole hours alone.
  TextTest() { SetEnv("JOTLINE_TIMEZONE", "Asia/Kolkata"); }

  std::string AddEntry(const std::string& json, const std::vector<std::string>& flags) {
    std::vector<std::string> args = {"add"};
    args.insert(args.end(), flags.begin(), flags.end());
    return MustCreate(args, json);
  }

  // Two entries without a project, the first with every field.
  void AddTwo() {
    // The entry added first has the later time, so a listing that puts it on top follows
    // occurred_at and not the order of adding. Its tags are given as prod, deploy and are expected
    // back sorted. Inside the raw strings \n stays a JSON escape.
    deploy_ = AddEntry(
        R"({"kind":"deployment","summary":"Deployed 上线 🚀","tags":["prod","deploy"],)"
        R"("occurred_at":"2026-12-31T08:35:00Z","event_key":"dep-1","source_ref":"git:abc",)"
        R"("details":"Line one\n\nLine two"})",
        {"--no-project"});
    wal_ =
        AddEntry(R"({"kind":"decision","summary":"Use WAL","occurred_at":"2026-12-30T09:00:00Z"})",
                 {"--no-project"});
  }

  std::string Short(const std::string& id) const { return id.substr(0, 8); }

  // Both IDs are empty until AddTwo has run.
  std::string deploy_, wal_;
};

TEST_F(TextTest, ListingInTheDefaultZoneAndInTheGivenOne) {
  AddTwo();
  const CommandResult local = Jot({"list", "--format", "text"});
  ExpectOk(local);
  // Columns are padded by display width, where each Chinese character and the emoji take two
  // cells. The first summary is 16 wide, and with two gaps of 2 and 13 for the tags its ID starts
  // 33 cells after the summary does. "Use WAL" is 7 wide, so 26 spaces follow it.
  EXPECT_EQ(local.out, "2026-12-31 14:05  deployment  Deployed 上线 🚀  #deploy #prod  " +
                           Short(deploy_) +
                           "\n"
                           "2026-12-30 14:30  decision    Use WAL" +
                           std::string(26, ' ') + Short(wal_) + "\n");
  const CommandResult east_coast =
      Jot({"list", "--format", "text", "--timezone", "America/New_York", "--kind", "decision"});
  ExpectOk(east_coast);
  // Widths come from the rows printed: with the deployment row filtered out, the padding after
  // "decision" and the tag column are gone. New York is five hours behind UTC in December, so
  // 09:00Z becomes 04:00.
  EXPECT_EQ(east_coast.out, "2026-12-30 04:00  decision  Use WAL  " + Short(wal_) + "\n");
  // No match prints nothing at all.
  const CommandResult none = Jot({"list", "--format", "text", "--search", "nothing like it"});
  // This differs from the JSON listing, which prints "[]" when nothing matches.
  EXPECT_EQ(none.status, 0) << none;
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "");
}

TEST_F(TextTest, OneEntryAndItsZone) {
  AddTwo();
  const CommandResult shown = Jot({"show", "--format", "text", deploy_});
  ExpectOk(shown);
  // Labels are padded to 11 cells, the length of "source_ref" and one space. Unlike the listing,
  // this view shows the full ID, the seconds, the offset and the zone name, and the details follow
  // a blank line with their own line breaks kept.
  EXPECT_EQ(shown.out,
            "Deployed 上线 🚀\n"
            "id         " +
                deploy_ +
                "\n"
                "time       2026-12-31 14:05:00 +05:30 Asia/Kolkata\n"
                "kind       deployment\n"
                "tags       #deploy #prod\n"
                "source_ref git:abc\n"
                "event_key  dep-1\n"
                "\n"
                "Line one\n\nLine two\n");
  const CommandResult utc = Jot({"show", "--format", "text", "--timezone", "UTC", wal_});
  ExpectOk(utc);
  EXPECT_NE(utc.out.find("\ntime       2026-12-30 09:00:00 +00:00 UTC\n"), std::string::npos)
      << utc.out;
  ExpectFailure(Jot({"show", "--format", "text", "--timezone", "Mars/Base", wal_}),
                "invalid timezone \"Mars/Base\": unknown time zone Mars/Base");
}

TEST_F(TextTest, TodosAsText) {
  const std::string id = [&] {
    const CommandResult r = Jot({"todo", "add", "Write docs", "--tag", "docs", "--no-project"});
    ExpectOk(r);
    return r.StatusId("created");
  }();
  ASSERT_FALSE(id.empty());
  const CommandResult listed = Jot({"todo", "list", "--format", "text"});
  ExpectOk(listed);
  EXPECT_EQ(listed.out, "open  Write docs  #docs  " + Short(id) + "\n");
  const CommandResult shown = Jot({"todo", "show", id, "--format", "text", "--timezone", "UTC"});
  ExpectOk(shown);
  // The creation time changes from run to run, so the text before it is compared exactly and after
  // it just the zone at the end.
  EXPECT_TRUE(shown.out.starts_with("Write docs\nid         " + id +
                                    "\nstatus     open\ntags       #docs\ncreated    "))
      << shown.out;
  EXPECT_TRUE(shown.out.ends_with(" +00:00 UTC\n")) << shown.out;
}

// The new flags at their defaults leave every JSON byte as it was.
TEST_F(TextTest, JsonIsTheSameWithTheNewFlagsAtTheirDefaults) {
  AddTwo();
  const CommandResult todo = Jot({"todo", "add", "t", "--no-project"});
  ExpectOk(todo);
  const std::string todo_id = todo.StatusId("created");
  // An empty event key means no filter. The zone given to a JSON view has no effect and is not
  // even looked up: "Mars/Base", which the text view rejects, still prints the whole record.
  const struct {
    std::vector<std::string> plain, with_defaults;
  } cases[] = {
      {{"list"}, {"list", "--event-key", ""}},
      {{"show", deploy_}, {"show", "--timezone", "Mars/Base", deploy_}},
      {{"todo", "show", todo_id}, {"todo", "show", todo_id, "--timezone", "UTC"}},
  };
  for (const auto& c : cases) {
    const CommandResult plain = Jot(c.plain);
    ExpectOk(plain);
    // Without this check two failed commands with empty output would count as equal.
    ASSERT_EQ(plain.out.substr(0, 1) == "[" || plain.out.substr(0, 1) == "{", true) << plain;
    EXPECT_EQ(Jot(c.with_defaults).out, plain.out) << c.with_defaults.back();
  }
}

// --format exists on the reading commands only as "--format text": any other
// use fails with the bytes and status of a flag they never defined.
TEST_F(TextTest, FormatOtherThanTextIsAnUndefinedFlag) {
  AddTwo();
  const CommandResult before = Jot({"list"});
  ExpectOk(before);
  // Each command as its words before the flags and after them.
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> commands = {
      {{"list"}, {}}, {{"show"}, {deploy_}}, {{"todo", "list"}, {}}, {{"todo", "show"}, {"X"}}};
  const std::vector<std::vector<std::string>> uses = {{"--format", "json"},
                                                      {"--format=json"},
                                                      {"--format"},
                                                      {"--format", "TEXT"},
                                                      {"--format", "text", "-format", "markdown"}};
  // Four commands times five uses give 20 combinations, each run twice: once as written and once
  // with an unknown flag name, whose result is the expected one. A bare "--format" at the end must
  // also be reported as undefined, not as lacking its argument.
  for (const auto& [head, tail] : commands) {
    for (const auto& use : uses) {
      std::vector<std::string> args = head;
      args.insert(args.end(), use.begin(), use.end());
      args.insert(args.end(), tail.begin(), tail.end());
      // The same words with a flag name no command defines.
      std::vector<std::string> undefined = args;
      for (std::string& arg : undefined) {
        // The first test matches both "--format" and "--format=json", and the second the
        // single-dash form. Values such as "json" or "TEXT" stay as they are, so the two runs
        // differ in the flag name alone.
        if (arg.rfind("--format", 0) == 0 || arg == "-format") {
          arg.replace(arg.find("format"), 6, "fxrmat");
        }
      }
      const CommandResult got = Jot(args);
      const CommandResult want = Jot(undefined);
      EXPECT_EQ(got.status, 1) << got;
      EXPECT_EQ(got.status, want.status) << got;
      EXPECT_EQ(got.out, "") << got;
      std::string err = want.err;
      // Error messages write the flag with one dash, so this turns the expected text back to the
      // real name. The loop ends because the replacement does not contain the text searched for.
      for (size_t at = err.find("-fxrmat"); at != std::string::npos; at = err.find("-fxrmat")) {
        err.replace(at, 7, "-format");
      }
      EXPECT_EQ(got.err, err) << got;
      EXPECT_NE(got.err.find("flag provided but not defined: -format\n"), std::string::npos) << got;
    }
  }
  EXPECT_EQ(Jot({"list"}).out, before.out);
}

TEST_F(TextTest, EventKeyWithAndWithoutAProject) {
  MakeDirs(cwd() + "/one");
  MakeDirs(cwd() + "/two");
  const std::string entry = R"({"kind":"release","summary":"Release 1","event_key":"release-1"})";
  // The same event key is accepted three times because each entry has a different project or none.
  // The fourth entry shares a project with the first but has another key, so both filters have
  // something to exclude.
  const std::string in_one = AddEntry(entry, {"--project", "one"});
  const std::string in_two = AddEntry(entry, {"--project", "two"});
  const std::string in_none = AddEntry(entry, {"--no-project"});
  const std::string other = AddEntry(
      R"({"kind":"release","summary":"Release 2","event_key":"release-2"})", {"--project", "one"});
  const CommandResult all = Jot({"list", "--event-key", "release-1"});
  ExpectOk(all);
  // The count and the three searches together fix which entries are listed but leave their order
  // open.
  EXPECT_EQ(Ids(all.out).size(), 3u) << all.out;
  for (const std::string& id : {in_one, in_two, in_none}) {
    EXPECT_NE(all.out.find(id), std::string::npos) << id;
  }
  // The key is combined with the other filters, and an entry must pass them all. "Release 2" does
  // match an entry, but one whose key is release-2, so nothing is left.
  const struct {
    std::vector<std::string> flags;
    std::vector<std::string> want;
  } cases[] = {
      {{"--project", "one"}, {in_one}}, {{"--project", "two"}, {in_two}},
      {{"--no-project"}, {in_none}},    {{"--kind", "decision"}, {}},
      {{"--search", "Release 2"}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"list", "--event-key", "release-1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const CommandResult r = Jot(args);
    ExpectOk(r);
    EXPECT_EQ(Ids(r.out), c.want) << c.flags[0];
  }
  const CommandResult second = Jot({"list", "--event-key", "release-2", "--project", "one"});
  EXPECT_EQ(Ids(second.out), std::vector<std::string>{other});
  // Keys match exactly: another case, a trailing space or a mere prefix finds nothing, and that is
  // an empty array and not an error.
  for (const char* key : {"nope", "RELEASE-1", "release-1 ", "release"}) {
    const CommandResult r = Jot({"list", "--event-key", key});
    ExpectOk(r);
    EXPECT_EQ(r.out, "[]\n") << key;
  }
  const CommandResult text =
      Jot({"list", "--format", "text", "--event-key", "release-1", "--project", "two"});
  ExpectOk(text);
  // The entries were added without a time, so the start of the row cannot be predicted and the
  // rest is searched for.
  EXPECT_NE(text.out.find("release  Release 1  " + Short(in_two) + "\n"), std::string::npos)
      << text.out;
}

// Colour is the command line's choice: only into a terminal, and not when
// NO_COLOR is set to something.
TEST_F(TextTest, ColourOnlyOnATerminalWithoutNoColor) {
  AddTwo();
  // What counts is whether NO_COLOR is empty, not what it says: "0" turns colour off just as "1"
  // does, while an empty value acts like an unset one.
  const struct {
    std::optional<std::string> no_color;
    bool coloured;
  } cases[] = {{std::nullopt, true}, {"", true}, {"1", false}, {"0", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.no_color.value_or("(unset)"));
    SetEnv("NO_COLOR", c.no_color);
    Pty pty;
    const CommandResult r =
        JotWithStdout({"list", "--format", "text", "--kind", "decision"}, pty.slave());
    EXPECT_EQ(r.status, 0) << r;
    // Nothing reads the master while the command runs, so its output has to fit in the terminal's
    // buffer, which a single row does.
    const std::string shown = pty.Drain();
    const std::string plain = "2026-12-30 14:30  decision  Use WAL  " + Short(wal_) + "\n";
    if (c.coloured) {
      // Time and ID are dim, the kind is bold, and each is reset before the gap that follows, so
      // with the escapes taken out the row equals the plain one.
      EXPECT_EQ(shown, "\x1b[2m2026-12-30 14:30\x1b[0m  \x1b[1mdecision\x1b[0m  Use WAL  \x1b[2m" +
                           Short(wal_) + "\x1b[0m\n");
    } else {
      EXPECT_EQ(shown, plain);
    }
    // Into a pipe never, and JSON never.
    const CommandResult piped = Jot({"list", "--format", "text", "--kind", "decision"});
    EXPECT_EQ(piped.out, plain);
    Pty json_pty;
    ASSERT_EQ(JotWithStdout({"list", "--kind", "decision"}, json_pty.slave()).status, 0);
    EXPECT_EQ(json_pty.Drain().find('\x1b'), std::string::npos);
  }
}

}  // namespace
}  // namespace jot::testing
