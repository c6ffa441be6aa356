#include "report/markdown.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/html_text.h"

namespace jot::report {
namespace {

std::string Rendered(const std::string& markdown) {
  std::string html;
  AppendMarkdownHtml(&html, markdown);
  return html;
}

TEST(MarkdownRendererTest, BatchesComeBackRenderedInOrder) {
  const std::vector<std::vector<std::string>> batches = {
      {"# one", "", "*two* <script>x</script>"},
      {},
      {"| a |\n|---|\n| 1 |", std::string(100000, 'x') + " ~~y~~"},
      {"again", "", "and *again*"},
  };
  // What each text renders to, made before the renderer starts: the arena
  // renders for one thread at a time, and from now on that is the renderer's.
  std::vector<std::vector<std::string>> want;
  for (const std::vector<std::string>& batch : batches) {
    std::vector<std::string>& rendered = want.emplace_back();
    for (const std::string& text : batch) rendered.push_back(text.empty() ? "" : Rendered(text));
  }
  MarkdownRenderer renderer;
  // Two batches in flight at a time, and batches handed back to be filled
  // again, as a report uses them.
  size_t submitted = 0;
  auto submit = [&] {
    TextBatch texts = renderer.Empty();
    for (const std::string& text : batches[submitted]) texts.Add(text);
    renderer.Submit(std::move(texts));
    ++submitted;
  };
  submit();
  for (size_t taken = 0; taken < batches.size(); ++taken) {
    if (submitted < batches.size()) submit();
    TextBatch html = renderer.Next();
    ASSERT_EQ(html.size(), batches[taken].size());
    for (size_t i = 0; i < html.size(); ++i) {
      const std::string& text = batches[taken][i];
      EXPECT_EQ(html[i], want[taken][i]) << text.substr(0, 40);
    }
    renderer.GiveBack(std::move(html));
  }
}

TEST(MarkdownRendererTest, StopsWithBatchesNotTaken) {
  MarkdownRenderer renderer;
  for (int i = 0; i < 50; ++i) {
    TextBatch texts = renderer.Empty();
    for (int j = 0; j < 100; ++j) texts.Add("**a** b");
    renderer.Submit(std::move(texts));
  }
  EXPECT_EQ(renderer.Next().size(), 100u);
}

}  // namespace
}  // namespace jot::report
