// Rendering the Markdown of a report's entries on a thread of its own, so
// that the report reads and lays out the next entries meanwhile: the
// details are most of a report's work. Batches of texts go in and come
// back rendered, in the order they went in. A batch holds its texts in one
// buffer, and batches are handed back to be filled again, so that neither
// thread allocates per entry nor frees what the other allocated.
#ifndef JOTLINE_REPORT_MARKDOWN_H_
#define JOTLINE_REPORT_MARKDOWN_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace jot::report {

// Texts in one buffer: text i is bytes [end(i - 1), end(i)).
class TextBatch {
 public:
  // Empties the batch, keeping its memory.
  void Clear() {
    bytes_.clear();
    ends_.clear();
  }
  void Add(std::string_view text) {
    bytes_.append(text);
    ends_.push_back(bytes_.size());
  }
  size_t size() const { return ends_.size(); }
  std::string_view operator[](size_t i) const {
    const size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(begin, ends_[i] - begin);
  }

 private:
  friend class MarkdownRenderer;
  std::string bytes_;
  std::vector<size_t> ends_;
};

// While one exists, its thread is the only one that may render Markdown
// (AppendMarkdownHtml is not safe to call from two threads at once).
class MarkdownRenderer {
 public:
  MarkdownRenderer();
  // Stops the thread; batches not yet taken are dropped.
  ~MarkdownRenderer();
  MarkdownRenderer(const MarkdownRenderer&) = delete;
  MarkdownRenderer& operator=(const MarkdownRenderer&) = delete;

  // An empty batch to fill, reusing the memory of one given back.
  TextBatch Empty();

  // Queues Markdown texts to be rendered.
  void Submit(TextBatch texts);

  // Waits for the oldest batch not yet taken and returns the HTML of each
  // of its texts (AppendDetailsMarkdown; "" for an empty text).
  // REQUIRES: more batches were submitted than taken.
  TextBatch Next();

  // Returns a batch taken from Next() once it is no longer needed.
  void GiveBack(TextBatch done);

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<TextBatch> waiting_;   // submitted, not yet rendered
  std::deque<TextBatch> rendered_;  // rendered, not yet taken
  std::vector<TextBatch> spare_;    // given back, to be filled again
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the members above exist
};

}  // namespace jot::report

#endif  // JOTLINE_REPORT_MARKDOWN_H_
