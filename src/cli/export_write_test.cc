// The Markdown export on a standard output that fails part-way, in process:
// whole blocks go out in writes of about 64 KiB, a failed write ends the
// export at once, and what was written before it is whole blocks only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/stream.h"
#include "cli/run.h"
#include "support/test_support.h"

namespace jot::cli {
namespace {

int RunCommand(const std::vector<std::string>& args, base::StringOutput& out,
               base::StringOutput& err, const std::string& stdin_data = "") {
  base::StringInput in(stdin_data);
  return Run(args, in, out, err);
}

TEST(ExportWriteTest, FailedWriteKeepsWholeEarlierBlocks) {
  testing::TempDir dir;
  const std::string db = dir.Join("log.db");
  // About 200 KiB of Markdown: several writes.
  const std::string details(2000, 'd');
  for (int i = 0; i < 100; ++i) {
    base::StringOutput out, err;
    ASSERT_EQ(RunCommand({"add", "--db", db, "--no-project"}, out, err,
                         R"({"kind":"milestone","timezone":"UTC","summary":"entry )" +
                             std::to_string(i) + R"(","details":")" + details + R"("})"),
              0)
        << err.str();
  }
  base::StringOutput full, full_err;
  ASSERT_EQ(RunCommand({"export", "--db", db}, full, full_err), 0) << full_err.str();
  ASSERT_GT(full.writes(), 2);

  for (int allowed : {0, 1, 2}) {
    SCOPED_TRACE(allowed);
    base::StringOutput out, err;
    out.FailAfter(allowed);
    EXPECT_EQ(RunCommand({"export", "--db", db}, out, err), 1);
    EXPECT_EQ(out.writes(), allowed);  // the writes that went through
    // What went out is the start of the full export, ending at a block end.
    EXPECT_EQ(full.str().substr(0, out.str().size()), out.str());
    if (!out.str().empty()) {
      EXPECT_TRUE(out.str().ends_with("\n\n"));
      EXPECT_EQ(full.str().substr(out.str().size(), 3), "## ");
    }
    EXPECT_TRUE(err.str().starts_with("{\"error\":")) << err.str();
  }
}

}  // namespace
}  // namespace jot::cli
