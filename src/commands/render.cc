#include "commands/render.h"

#include "base/json_writer.h"

namespace jot::commands {
namespace {

// Room for the member names, quotes and separators of one entry object, so
// that sizing the buffer from the field lengths is close for typical text.
constexpr size_t kEntryJsonOverhead = 160;

// Counts raw field lengths, so values that escaping lengthens, such as `<` becoming six
// characters, can exceed the estimate. That costs a reallocation and leaves the output unchanged.
size_t EstimatedJsonSize(const journal::Entry& entry) {
  size_t size = kEntryJsonOverhead + entry.id.size() + entry.occurred_at.size() +
                entry.timezone.size() + entry.project.size() + entry.kind.size() +
                entry.summary.size() + entry.details.size() + entry.source_ref.size() +
                entry.event_key.size();
  // The 3 covers two quotes and a comma: tags a and b add 4 each, 8 in all, for the 7 characters
  // of `"a","b"`.
  for (const std::string& tag : entry.tags) size += tag.size() + 3;
  return size;
}

}  // namespace

void AppendEntryJson(std::string* out, const journal::Entry& entry) {
  // Members come out in the order of these calls, so moving one changes the output.
  base::JsonObjectWriter w(out);
  w.StringArray("tags", entry.tags);
  w.String("id", entry.id);
  w.String("occurred_at", entry.occurred_at);
  w.String("timezone", entry.timezone);
  w.String("project", entry.project);
  w.String("kind", entry.kind);
  w.String("summary", entry.summary);
  w.StringIfNotEmpty("details", entry.details);
  w.StringIfNotEmpty("source_ref", entry.source_ref);
  w.StringIfNotEmpty("event_key", entry.event_key);
  w.Finish();
}

std::string EntryJson(const journal::Entry& entry) {
  std::string out;
  out.reserve(EstimatedJsonSize(entry));
  AppendEntryJson(&out, entry);
  return out;
}

std::string EntryArrayJson(const std::vector<journal::Entry>& entries) {
  // Two brackets and one spare; each entry then adds 1 for its comma.
  size_t size = 3;
  for (const journal::Entry& entry : entries) size += 1 + EstimatedJsonSize(entry);
  std::string out;
  out.reserve(size);
  out.push_back('[');
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out.push_back(',');
    AppendEntryJson(&out, entries[i]);
  }
  out.push_back(']');
  return out;
}

void AppendEntryMarkdown(std::string* out, const journal::Entry& entry) {
  out->append("## ").append(entry.summary).append("\n\n");
  out->append("- Time: ")
      .append(entry.occurred_at)
      .append(" (")
      .append(entry.timezone)
      .append(")\n");
  out->append("- Project: ").append(entry.project).append("\n");
  out->append("- Kind: ").append(entry.kind).append("\n\n");
  out->append(entry.details).append("\n\n");
  if (!entry.tags.empty()) {
    // The label carries the first `#`, so the loop writes ` #` only before later tags.
    out->append("Tags: #");
    for (size_t i = 0; i < entry.tags.size(); ++i) {
      if (i > 0) out->append(" #");
      out->append(entry.tags[i]);
    }
    out->append("\n\n");
  }
  if (!entry.source_ref.empty()) out->append("Source: ").append(entry.source_ref).append("\n\n");
}

std::string EntryMarkdown(const journal::Entry& entry) {
  std::string out;
  AppendEntryMarkdown(&out, entry);
  return out;
}

std::string TodoJson(const journal::Todo& todo) {
  std::string text;
  base::JsonObjectWriter writer(&text);
  writer.String("id", todo.id);
  writer.String("title", todo.title);
  // Unlike an entry's, empty details are still written, as an empty string.
  writer.String("details", todo.details);
  writer.String("project", todo.project);
  writer.StringArray("tags", todo.tags);
  writer.String("created_at", todo.created_at);
  writer.OptionalString("completed_at", todo.completed_at);
  writer.Finish();
  return text;
}

std::string TodoArrayJson(const std::vector<journal::Todo>& todos) {
  std::string text = "[";
  for (size_t i = 0; i < todos.size(); ++i) {
    if (i > 0) text += ",";
    text += TodoJson(todos[i]);
  }
  text += "]";
  return text;
}

}  // namespace jot::commands
