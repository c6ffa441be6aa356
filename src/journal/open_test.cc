#include "journal/open.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/status.h"
#include "support/test_support.h"

namespace jot::journal {
namespace {

// Compared for equality with what OpenStore returns, so a change of wording in open.cc must be
// made here too.
constexpr char kLookAlike[] =
    "open journal: --db or JOTLINE_DB looks like a server connection string but is not a "
    "postgresql:// URI: write postgresql://... or a file path";
constexpr char kSpaceAround[] =
    "open journal: --db or JOTLINE_DB starts or ends with white space: write the path or URI "
    "without it";

// Runs the test in `dir` and goes back afterwards.
class ScopedChdir {
 public:
  // The old directory is saved in the initializer, before chdir changes it. EXPECT is used because
  // a constructor cannot hold an ASSERT, which returns from the function.
  explicit ScopedChdir(const std::string& dir) : old_(std::filesystem::current_path()) {
    EXPECT_EQ(::chdir(dir.c_str()), 0) << dir;
  }
  ~ScopedChdir() { (void)::chdir(old_.c_str()); }
  // A copy would change the directory back a second time when destroyed.
  ScopedChdir(const ScopedChdir&) = delete;
  ScopedChdir& operator=(const ScopedChdir&) = delete;

 private:
  std::string old_;
};

// Everything under `dir`, relative to it.
std::vector<std::string> Contents(const std::string& dir) {
  std::vector<std::string> names;
  // The iteration order is unspecified, so comparing the result with a fixed list works for one
  // name at most, unless it is sorted first.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    names.push_back(std::filesystem::relative(entry.path(), dir).string());
  }
  return names;
}

// What a server backend was asked to open, standing in for one.
std::vector<std::string>* server_opened = nullptr;

// A plain function, since ServerOpener is a function pointer and can hold no captures; that is why
// the record is reached through a global.
absl::StatusOr<std::unique_ptr<Store>> RecordServerOpen(std::string_view uri) {
  if (server_opened != nullptr) server_opened->emplace_back(uri);
  return base::Error("server journal opened");
}

TEST(OpenStoreTest, ConnectionStringLookAlikesAreRefusedAndMakeNothing) {
  testing::TempDir dir;
  // The working directory is one level below the checked one, so a file made by a relative
  // location or by the absolute "beside/log.db " would both show up in Contents.
  const std::string work = dir.Join("work");
  testing::MakeDirs(work);
  ScopedChdir here(work);
  const struct {
    std::string location;
    const char* message;
  } cases[] = {
      // Other schemes, other spellings of the two.
      {"POSTGRESQL://u:secret@h/db", kLookAlike},
      {"Postgres://h/db", kLookAlike},
      {"pgsql://u:secret@h/db", kLookAlike},
      {"postgresql+psycopg://u:secret@h/db", kLookAlike},
      {"jdbc.pg-x://h/db", kLookAlike},
      {"file:///tmp/log.db", kLookAlike},
      {"sqlite://log.db", kLookAlike},
      // libpq's keyword form.
      {"host=h dbname=team user=u password=secret", kLookAlike},
      {"dbname=team", kLookAlike},
      {"host=", kLookAlike},
      {"service=team", kLookAlike},
      {"host = h  port=5432\tsslmode=require", kLookAlike},
      {"password='a secret with spaces' host=h", kLookAlike},
      {R"(password=a\ b host=h)", kLookAlike},
      {"options='-csearch_path=team' application_name=x target_session_attrs=read-write",
       kLookAlike},
      {"connect_timeout=5 passfile=/x hostaddr=127.0.0.1", kLookAlike},
      // White space around a URI or a path.
      {" postgresql://u:secret@h/db", kSpaceAround},
      {"postgresql://u:secret@h/db ", kSpaceAround},
      {"postgresql://u:secret@h/db\n", kSpaceAround},
      {"\tlog.db", kSpaceAround},
      {"log.db ", kSpaceAround},
      {" ", kSpaceAround},
      {dir.Join("beside/log.db "), kSpaceAround},
  };
  std::vector<std::string> opened;
  server_opened = &opened;
  // With a backend in place, a location wrongly taken for a server would be recorded in opened.
  InstallServerBackend(RecordServerOpen);
  for (const auto& c : cases) {
    SCOPED_TRACE("location [" + c.location + "]");
    absl::StatusOr<std::unique_ptr<Store>> store = OpenStore(c.location);
    ASSERT_FALSE(store.ok());
    EXPECT_EQ(base::Message(store.status()), c.message);
    EXPECT_EQ(base::Message(store.status()).find("secret"), std::string_view::npos);
  }
  InstallServerBackend(nullptr);
  server_opened = nullptr;
  // The streamed front() is evaluated only when the check fails, which is when opened has an
  // element.
  EXPECT_TRUE(opened.empty()) << opened.front();
  EXPECT_EQ(Contents(dir.path()), std::vector<std::string>{"work"});
}

TEST(OpenStoreTest, ServerUrisStillGoToTheServer) {
  std::vector<std::string> opened;
  server_opened = &opened;
  InstallServerBackend(RecordServerOpen);
  for (const std::string uri :
       {"postgresql://u:secret@h/db", "postgres://h/db", "postgresql:///team?host=/run/pg",
        "postgresql://h1:5432,h2:5433/db?target_session_attrs=read-write"}) {
    absl::StatusOr<std::unique_ptr<Store>> store = OpenStore(uri);
    ASSERT_FALSE(store.ok());
    // OpenStore hands back the opener's error unchanged, so this text proves the URI reached it.
    EXPECT_EQ(base::Message(store.status()), "server journal opened") << uri;
  }
  InstallServerBackend(nullptr);
  server_opened = nullptr;
  EXPECT_EQ(opened.size(), 4u);
}

absl::StatusOr<std::unique_ptr<ImportSource>> RecordServerImport(std::string_view uri,
                                                                 int max_value_bytes) {
  if (server_opened != nullptr) server_opened->emplace_back(uri);
  // The bound is put in the message to show that OpenImportSource passes it on: 64 gives "server
  // source opened 64".
  return base::Error("server source opened " + std::to_string(max_value_bytes));
}

TEST(OpenImportSourceTest, ServerUrisGoToTheServerSourceAndLookAlikesAreRefused) {
  constexpr char kFromLookAlike[] =
      "import: --from looks like a server connection string but is not a postgresql:// URI: "
      "write postgresql://... or a file path";
  testing::TempDir dir;
  const struct {
    std::string location;
    bool installed;
    std::string message;
  } cases[] = {
      {"postgresql://u:secret@h/db", true, "server source opened 64"},
      {"postgres:///team?host=/run/pg", true, "server source opened 64"},
      {"postgresql://u:secret@h/db", false,
       "import: PostgreSQL support (jotline-pg) is not installed beside jotline"},
      {"POSTGRESQL://u:secret@h/db", true, kFromLookAlike},
      {"host=h dbname=team password=secret", true, kFromLookAlike},
      {dir.Join("missing.db"), true,
       "open " + dir.Join("missing.db") + ": no such file or directory"},
  };
  std::vector<std::string> opened;
  server_opened = &opened;
  for (const auto& c : cases) {
    SCOPED_TRACE("location [" + c.location + "]");
    // Installed anew for each case, as the hook stays set between calls; null stands for a program
    // without server support.
    InstallServerImportSource(c.installed ? RecordServerImport : nullptr);
    absl::StatusOr<std::unique_ptr<ImportSource>> source = OpenImportSource(c.location, 64);
    ASSERT_FALSE(source.ok());
    EXPECT_EQ(base::Message(source.status()), c.message);
  }
  InstallServerImportSource(nullptr);
  server_opened = nullptr;
  // Only the first two cases get here: the third finds no opener, the look-alikes are refused
  // earlier, and the last is a file path.
  EXPECT_EQ(opened, (std::vector<std::string>{"postgresql://u:secret@h/db",
                                              "postgres:///team?host=/run/pg"}));
  // The missing file must not have been created by the attempt to read it.
  EXPECT_TRUE(Contents(dir.path()).empty());
}

TEST(OpenStoreTest, OddFileNamesAreStillFiles) {
  const struct {
    std::string location;
    std::string file;  // where the journal must be, relative to the working directory
  } cases[] = {
      {"postgresql", "postgresql"},
      {"postgres", "postgres"},
      {"host", "host"},
      {"a=b.db", "a=b.db"},
      {"./host=x", "host=x"},
      {"sub/host=y", "sub/host=y"},
      {"a=b c=d", "a=b c=d"},
      {"=host", "=host"},
      {"notes host=x", "notes host=x"},
      {"my journal.db", "my journal.db"},
      {"postgresql:/x.db", "postgresql:/x.db"},
      {"sub/pgsql://x.db", "sub/pgsql:/x.db"},
      {"9p://x.db", "9p:/x.db"},
      {"HOST=x", "HOST=x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("location [" + c.location + "]");
    // A fresh directory for each case, declared before the ScopedChdir so that the working
    // directory is restored before this one is destroyed.
    testing::TempDir dir;
    ScopedChdir here(dir.path());
    absl::StatusOr<std::unique_ptr<Store>> store = OpenStore(c.location);
    ASSERT_TRUE(store.ok()) << base::Message(store.status());
    EXPECT_EQ(TextRuleOf(**store), TextRule::kFile);
    // The location is relative, but the store must report the absolute path, with "//" collapsed.
    EXPECT_EQ((*store)->Files().front(), dir.Join(c.file));
    ASSERT_TRUE((*store)->Close().ok());
    struct stat st {};
    EXPECT_EQ(::stat(dir.Join(c.file).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
  }
}

}  // namespace
}  // namespace jot::journal
