// Helpers shared by the unit and command tests: scratch directories and
// small file utilities. Nothing here knows about the journal.
#ifndef JOTLINE_TESTS_SUPPORT_TEST_SUPPORT_H_
#define JOTLINE_TESTS_SUPPORT_TEST_SUPPORT_H_

#include <string>
#include <string_view>

namespace jot::testing {

// A fresh directory under $TMPDIR (or /tmp), its path free of symbolic
// links, removed with everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative.
  std::string Join(std::string_view relative) const;

 private:
  std::string path_;
};

// Writes (creating or truncating) and reads whole files; failures abort the test.
void WriteFile(const std::string& path, std::string_view data);
std::string ReadFile(const std::string& path);
// Creates a directory chain (mode 0755).
void MakeDirs(const std::string& path);

// Sets or unsets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);  // value nullptr: unset
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_old_;
};

}  // namespace jot::testing

#endif  // JOTLINE_TESTS_SUPPORT_TEST_SUPPORT_H_
