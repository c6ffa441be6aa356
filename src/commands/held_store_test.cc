/*
 * Checks HeldStore::Get against real SQLite files, using the default opener. Each test opens a
 * journal, changes the file at its path behind the held connection, and calls Get again to see
 * whether the store is kept, reopened or refused.
 */
#include "commands/held_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/status.h"
#include "journal/sqlite/store.h"
#include "support/test_support.h"

namespace jot::commands {
namespace {

using journal::Store;

// A journal file of its own at `path`, closed again.
void MakeJournal(const std::string& path) {
  auto store = journal::SqliteStore::Open(path);
  ASSERT_TRUE(store.ok()) << base::Message(store.status());
  ASSERT_TRUE((*store)->Close().ok());
}

TEST(HeldStoreTest, KeepsTheJournalUntilItsFileIsReplaced) {
  testing::TempDir dir;
  const std::string path = dir.Join("log.db");
  HeldStore held(path);
  absl::StatusOr<Store*> first = held.Get();
  ASSERT_TRUE(first.ok()) << base::Message(first.status());
  EXPECT_EQ(*held.Get(), *first);

  MakeJournal(dir.Join("snapshot.db"));
  // The path now names another file while the held store still has the old one open, so the next
  // Get must close and reopen.
  ASSERT_EQ(std::rename(dir.Join("snapshot.db").c_str(), path.c_str()), 0);
  absl::StatusOr<Store*> reopened = held.Get();
  ASSERT_TRUE(reopened.ok()) << base::Message(reopened.status());
  EXPECT_EQ((*reopened)->CheckLocation(), Store::Location::kSame);
  EXPECT_EQ(*held.Get(), *reopened);
}

TEST(HeldStoreTest, ARemovedJournalFailsUntilAFileIsBack) {
  testing::TempDir dir;
  const std::string path = dir.Join("log.db");
  HeldStore held(path);
  ASSERT_TRUE(held.Get().ok());
  ASSERT_EQ(::unlink(path.c_str()), 0);
  // The first round moves the store to gone_; the second finds only gone_ and must still fail
  // instead of opening an empty journal.
  for (int i = 0; i < 2; ++i) {
    absl::StatusOr<Store*> gone = held.Get();
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(base::Message(gone.status()), "journal " + path + " was removed while open");
    EXPECT_NE(::access(path.c_str(), F_OK), 0) << "no new journal is begun";
  }
  MakeJournal(path);
  absl::StatusOr<Store*> back = held.Get();
  ASSERT_TRUE(back.ok()) << base::Message(back.status());
  EXPECT_EQ((*back)->CheckLocation(), Store::Location::kSame);
}

}  // namespace
}  // namespace jot::commands
