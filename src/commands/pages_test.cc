// The pieces of the paged reads that need no journal: the cursor's round
// trip and refusals, and how much of the details each mode keeps.
#include "commands/pages.h"

#include <gtest/gtest.h>

#include <string>

#include "absl/strings/escaping.h"
#include "base/status.h"

namespace jot::commands {
namespace {

TEST(PagesTest, ACursorReadsBackAsThePositionItWasMadeOf) {
  // The time holds a colon, a plus sign and a dot, which the cursor check has to let through.
  const journal::EntryCursor at{"2026-10-18T09:30:00.123456789+07:00",
                                "01J7ABCDEFGHJKMNPQRSTVWXYZ"};
  const std::string cursor = EncodeCursor(at);
  // The web-safe Base64 alphabet without the padding sign, so the cursor needs no escaping in a
  // URL.
  EXPECT_EQ(
      cursor.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos)
      << cursor;
  const absl::StatusOr<journal::EntryCursor> back = DecodeCursor(cursor);
  // Stops the test on failure, since the value is read below.
  ASSERT_TRUE(back.ok()) << base::Message(back.status());
  EXPECT_EQ(back->occurred_at, at.occurred_at);
  EXPECT_EQ(back->id, at.id);
}

TEST(PagesTest, ACursorThisServerCouldNotHaveGivenIsRefused) {
  // Encodes raw text without EncodeCursor, so the mark and the number of parts can be wrong.
  auto encoded = [](const std::string& text) { return absl::WebSafeBase64Escape(text); };
  // The encoded texts get past Base64 and each breaks one later rule: empty ID, empty time,
  // another mark, a fourth part, a space, a control byte.
  for (const std::string& cursor :
       {std::string("not base64!"), std::string("===="), encoded("e1\nT\n"), encoded("e1\n\nID"),
        encoded("e2\nT\nID"), encoded("e1\nT\nID\nmore"), encoded("e1\nT with space\nID"),
        encoded("e1\nT\n\x01")}) {
    SCOPED_TRACE(cursor);
    const absl::StatusOr<journal::EntryCursor> decoded = DecodeCursor(cursor);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(base::Message(decoded.status()),
              "cursor is not one this server gave: pass the next_cursor of an earlier page");
  }
}

TEST(PagesTest, EachDetailsModeKeepsItsPart) {
  const struct {
    DetailsShown shown;
    const char* details;
    const char* kept;
  } cases[] = {
      {DetailsShown::kFull, "one\ntwo", "one\ntwo"},
      {DetailsShown::kFirstLine, "one\ntwo", "one"},
      {DetailsShown::kFirstLine, "one\r\ntwo", "one"},
      {DetailsShown::kFirstLine, "only line", "only line"},
      {DetailsShown::kFirstLine, "\nsecond", ""},
      {DetailsShown::kNone, "one\ntwo", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.details);
    // A new entry for each case, because ShowDetails changes it in place.
    journal::Entry entry;
    entry.details = c.details;
    ShowDetails(c.shown, entry);
    EXPECT_EQ(entry.details, c.kept);
  }
}

}  // namespace
}  // namespace jot::commands
