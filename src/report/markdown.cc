/*
 * Passes batches between the caller and one worker thread through two queues guarded by a single
 * mutex. The worker takes the oldest waiting batch, renders it with the mutex released, then
 * queues the HTML and keeps the source batch as a spare. One worker and first-in, first-out queues
 * preserve the order of submission.
 */
#include "report/markdown.h"

#include <utility>

#include "report/html_text.h"
#include "report/markdown_budget.h"

namespace jot::report {

MarkdownRenderer::MarkdownRenderer() : thread_([this] { Run(); }) {}

MarkdownRenderer::~MarkdownRenderer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

TextBatch MarkdownRenderer::Empty() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (spare_.empty()) return TextBatch();
  TextBatch batch = std::move(spare_.back());
  spare_.pop_back();
  batch.Clear();
  return batch;
}

void MarkdownRenderer::Submit(TextBatch texts) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_.push_back(std::move(texts));
  }
  // Next() waits on the same condition variable, so waking a single thread could miss the worker.
  changed_.notify_all();
}

TextBatch MarkdownRenderer::Next() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !rendered_.empty(); });
  TextBatch html = std::move(rendered_.front());
  rendered_.pop_front();
  return html;
}

void MarkdownRenderer::GiveBack(TextBatch done) {
  std::lock_guard<std::mutex> lock(mutex_);
  spare_.push_back(std::move(done));
}

void MarkdownRenderer::Run() {
  while (true) {
    TextBatch texts;
    TextBatch html;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      // Tested before the queue is touched, so stopping abandons waiting batches; one already
      // being rendered is finished first.
      if (stopping_) return;
      texts = std::move(waiting_.front());
      waiting_.pop_front();
      if (!spare_.empty()) {
        html = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    // A spare still holds its former texts.
    html.Clear();
    for (size_t i = 0; i < texts.size(); ++i) {
      const std::string_view text = texts[i];
      AppendDetailsMarkdown(&html.bytes_, text);
      // An empty text still records an end, so indexes match the source batch.
      html.ends_.push_back(html.bytes_.size());
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      rendered_.push_back(std::move(html));
      spare_.push_back(std::move(texts));
    }
    changed_.notify_all();
  }
}

}  // namespace jot::report
