/*
 * Helpers that give a test its own directory, files and environment variables. TempDir and
 * ScopedEnv undo their work in their destructors, while the file functions report trouble as test
 * failures instead of returning it.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace jot::testing {

TempDir::TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/jotline-test-XXXXXX";
  char* made = ::mkdtemp(pattern.data());
  if (made == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    // A constructor cannot return an error, and going on would leave the test without a directory
    // of its own.
    std::abort();
  }
  path_ = std::filesystem::canonical(made).string();
}

TempDir::~TempDir() {
  // The error_code overloads keep filesystem errors from throwing out of a destructor, which would
  // end the program.
  std::error_code ec;
  // Tests may leave read-only directories behind; make them writable first.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Links are skipped because changing permissions follows them, and the target may lie outside
    // this directory. A directory is visited before the iterator descends into it, so the added
    // permissions let the next increment read it.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  // The walk yields only what lies below path_, so the top directory needs its own call.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Join(std::string_view relative) const {
  return path_ + "/" + std::string(relative);
}

void WriteFile(const std::string& path, std::string_view data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  // ASSERT_TRUE returns from this function only; the calling test goes on unless it checks for the
  // failure.
  ASSERT_TRUE(f.good()) << "cannot write " << path;
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // ASSERT_TRUE needs a function returning void, hence EXPECT_TRUE: an unreadable file fails the
  // test and reads as empty.
  EXPECT_TRUE(f.good()) << "cannot read " << path;
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void MakeDirs(const std::string& path) {
  std::error_code ec;
  // A directory that already exists is not an error.
  std::filesystem::create_directories(path, ec);
  ASSERT_FALSE(ec) << "cannot create " << path << ": " << ec.message();
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  const char* old = std::getenv(name);
  // Kept apart from the value so that a variable set to "" is restored as empty, not unset.
  had_old_ = old != nullptr;
  // Copied now, since the setenv or unsetenv below may invalidate the pointer from getenv.
  if (had_old_) old_ = old;
  if (value) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

// Restores what the constructor found, so nested objects for one name must end in reverse order,
// as local variables do.
ScopedEnv::~ScopedEnv() {
  if (had_old_) {
    ::setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace jot::testing
